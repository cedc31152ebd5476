import { toolUseMarker } from '../../agent/turn/markers';
import type { SessionMessage } from '../services';
import { buildSnapshot, snapshotRange, SNAPSHOT_MAX } from './snapshot';

let n = 0;
const user = (text: string, over: Partial<SessionMessage> = {}): SessionMessage => ({
  key: `u${++n}`,
  role: 'user',
  content: text,
  status: 'done',
  ...over,
});
const bot = (text: string, over: Partial<SessionMessage> = {}): SessionMessage => ({
  key: `a${++n}`,
  role: 'assistant',
  content: text,
  status: 'done',
  ...over,
});

// Three turns; the second has two answers in a row.
const q1 = user('first question');
const a1 = bot('first answer');
const q2 = user('second question');
const a2 = bot('second answer');
const a2b = bot('second answer, continued');
const q3 = user('third question');
const a3 = bot('third answer');
const talk = [q1, a1, q2, a2, a2b, q3, a3];
const keys = (list: SessionMessage[] | null) => list?.map((m) => m.key) ?? null;

describe('snapshotRange', () => {
  test.each([
    ['this turn of the anchor, with the answers after it', a2.key, 'turn', [q2, a2, a2b]],
    ['this turn anchored on its question', q2.key, 'turn', [q2, a2, a2b]],
    ['the last three turns from the second turn: from the first question', a2.key, 'recent', [q1, a1, q2, a2, a2b]],
    ['the whole session', a1.key, 'session', talk],
    ['no anchor: the last message', undefined, 'turn', [q3, a3]],
  ] as const)('%s', (_name, anchor, scope, expected) => {
    expect(keys(snapshotRange(talk, anchor, scope))).toEqual(expected.map((m) => m.key));
  });

  test('an anchor with no question before it starts at the anchor', () => {
    const lone = bot('greeting');
    expect(keys(snapshotRange([lone, q1], lone.key, 'turn'))).toEqual([lone.key]);
  });

  test('pending and streaming messages are left out; with nothing left there is no snapshot', () => {
    const q = user('ask');
    const streaming = bot('partial', { status: 'streaming' });
    expect(keys(snapshotRange([q, streaming], streaming.key, 'turn'))).toEqual([q.key]);
    const pending = user('queued', { status: 'pending' });
    expect(snapshotRange([pending], pending.key, 'turn')).toBeNull();
  });

  test('no messages or an anchor that no longer exists: no snapshot', () => {
    expect(buildSnapshot([], undefined, 'session')).toBeNull();
    expect(buildSnapshot(talk, 'gone', 'session')).toBeNull();
  });
});

describe('buildSnapshot', () => {
  test('blocks for questions with images, agent answers with tool steps, errors and stops', () => {
    const q = user('', {
      content: [
        { type: 'text', text: 'what is in these?' },
        { type: 'image_url', image_url: { url: 'data:' } },
        { type: 'image_url', image_url: { url: 'data:' } },
      ],
    });
    const content = `Looking.${toolUseMarker({ id: 't1', name: 'read_file', arg: 'src/app.ts' })}Found it.`;
    const a = bot(content, {
      model: 'm-large',
      status: 'error',
      error: { code: -14, message: 'no credits', traceId: 'tr-9' },
      stopped: true,
      interrupted: true,
    });
    const empty = bot('');
    const snap = buildSnapshot([q, a, empty], undefined, 'session')!;
    const [userBlock, answerBlock, emptyBlock] = snap.text.split('\n\n## ');
    expect(userBlock).toBe('## 我\nwhat is in these?\n（附了 2 张图片，未包含在本快照中）');
    const lines = `## ${answerBlock}`.split('\n');
    expect(lines[0]).toBe('## AI（m-large）');
    expect(lines[1]).toBe('【过程：1 次工具调用】');
    expect(lines[2]).toMatch(/^- \S.*app\.ts/);
    expect(lines.slice(3)).toEqual([
      'Looking.',
      '',
      'Found it.',
      '【出错】Not enough credits. Top up or check in, then try again. (-14)',
      'trace: tr-9',
      '【用户手动停止了这次生成】',
      '【上次运行被中断】',
    ]);
    expect(`## ${emptyBlock}`).toBe('## AI\n（这条回复是空的）');
    expect(snap).toMatchObject({ messageCount: 3, redacted: false, truncated: false });
  });

  test('secrets are masked and flagged; an Authorization header keeps its name', () => {
    const a = bot('Use sk-proj-AbCdEf0123456789xyz with\nAuthorization: Bearer abcdefghijklmnop');
    const snap = buildSnapshot([user('key?'), a], undefined, 'turn')!;
    expect(snap.redacted).toBe(true);
    expect(snap.text).toContain('Use [redacted] with\nAuthorization: [redacted]');
    expect(snap.text).not.toContain('sk-proj');
    expect(snap.text).not.toContain('abcdefghijklmnop');
  });

  test('a 70,000-character conversation keeps its last 60,000 characters after the omission note', () => {
    const long = bot(`${'a'.repeat(35_000)}${'b'.repeat(35_000)}`);
    const snap = buildSnapshot([long], undefined, 'turn')!;
    expect(snap.truncated).toBe(true);
    const [note, rest] = snap.text.split('\n\n');
    expect(note).toBe('（较早的内容已省略）');
    expect(rest!.length).toBe(SNAPSHOT_MAX);
    expect(rest!.endsWith('b'.repeat(35_000))).toBe(true);
  });
});
