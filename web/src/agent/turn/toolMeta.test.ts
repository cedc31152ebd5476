import { parseToolEntriesMeta, parseToolMeta } from './toolMeta';

// Metas as the tools of earlier versions stored them, one per family.
const STORED: [string, Record<string, unknown>][] = [
  [
    'shell',
    {
      command: 'ls',
      stdout: 'a\n',
      stderr: '',
      exitCode: 0,
      durationMs: 12,
      timedOut: false,
      shell: 'bash',
      cwd: '.',
      risk: 'safe',
      sandboxed: true,
      backgroundRunId: null,
      phase: 'done',
      stdoutBytes: 2,
    },
  ],
  [
    'edit',
    {
      path: 'a.ts',
      relPath: 'a.ts',
      absPath: '/w/a.ts',
      hunk: { line: 3, before: 'x', after: 'y' },
      edits: [{ old: 'x' }],
      eolAligned: true,
      diagnostics: 'clean',
    },
  ],
  ['glob', { pattern: '*.ts', total: 2, fileCount: 2, truncated: false, entries: ['a.ts', 'b.ts'], files: ['a.ts'] }],
  ['list_dir', { path: '.', entries: [{ name: 'src', is_dir: true }], total: 1, dirCount: 1 }],
  [
    'task',
    {
      description: 'look',
      subagentType: 'explore',
      subRun: [{ name: 'grep', status: 'done' }],
      subTranscript: 'older rows kept the narration as text',
      subModel: 'm',
      subCredits: 0.5,
      background: 'done',
      backgroundReport: 'r',
      guardian: [{ outcome: 'allow', riskLevel: 'low' }],
    },
  ],
  ['todo_write', { todos: [{ id: '1', content: 'x', status: 'pending' }], total: 1 }],
  ['ask_user_question', { questions: [{ question: 'q?' }], answers: { 'q?': 'yes' }, answered: true }],
  ['machine_info', { os: 'linux', arch: 'x64', tools: ['git'], workspace: '/w' }],
  ['mcp_call', { server: 's', tool: 't', imageCount: 2, mcpError: true, futureKey: { nested: [1] } }],
];

describe('parseToolMeta', () => {
  test.each(STORED)('a stored %s meta loads as the same object', (_name, meta) => {
    const copy = structuredClone(meta);
    expect(parseToolMeta(meta)).toBe(meta);
    expect(meta).toEqual(copy);
  });

  test.each([
    ['exitCode', '0'],
    ['stdout', 7],
    ['todos', { id: 1 }],
    ['hunk', 'text'],
    ['guardian', { outcome: 'allow' }],
    ['backgroundRunId', 5],
  ])('a known key %s holding the wrong type is left out and the rest is kept', (key, value) => {
    const raw = { [key]: value, phase: 'done', extra: 'kept' };
    const parsed = parseToolMeta(raw);
    expect(parsed).toEqual({ phase: 'done', extra: 'kept' });
    expect(raw[key]).toBe(value);
  });

  test.each([null, 'text', 3, [1, 2]])('%j is not a meta', (raw) => {
    expect(parseToolMeta(raw)).toBeUndefined();
  });

  test('a tool list is copied only where an entry changes', () => {
    const good = { id: 'a', meta: { exitCode: 1 } };
    const bare: { id: string; meta?: unknown } = { id: 'b' };
    const entries = [good, bare];
    expect(parseToolEntriesMeta(entries)).toBe(entries);
    const bad = { id: 'c', meta: { exitCode: 'x', other: 1 } };
    const broken = { id: 'd', meta: 'not an object' };
    const out = parseToolEntriesMeta([good, bad, broken]);
    expect(out[0]).toBe(good);
    expect(out[1]).toEqual({ id: 'c', meta: { other: 1 } });
    expect(out[2]).toEqual({ id: 'd' });
  });
});
