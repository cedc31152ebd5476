import { FakeShell } from '../../../../test/fakeShell';
import { gitShell, tempRepo, type TempRepo } from '../../../../test/gitShell';
import { LOCAL_COMPUTER } from '../../../core/computer/activeComputer';
import type { ModelRequest, ModelResponse } from '../../../model/types';
import {
  COMMIT_SYSTEM_PROMPT,
  buildCommitContext,
  cleanCommitMessage,
  cutPatch,
  generateCommitMessage,
  type CommitModel,
  streamingPreview,
} from './commitMessage';

// Real git runs in these tests; a busy machine makes them slower than the default limit.
vi.setConfig({ testTimeout: 20_000 });

let repo: TempRepo | undefined;
afterEach(() => {
  repo?.remove();
  repo = undefined;
});

const AWS = 'AKIAIOSFODNN7EXAMPLE';

describe('the commit message context', () => {
  test('sections in order, with a new .env masked before it reaches the model', async () => {
    gitShell();
    repo = tempRepo();
    repo.write('README.md', 'hello\nchanged\n');
    repo.write('.env', `API_KEY=supersecretvalue123\nAWS_ID=${AWS}\nPORT=8080\n`);
    repo.write('src/app.ts', 'export const a = 1;\n');
    const context = await buildCommitContext(LOCAL_COMPUTER, repo.root);
    expect(context.fileCount).toBe(3);
    const tags = [...context.text.matchAll(/^<(\w+)>$/gm)].map((m) => m[1]);
    expect(tags).toEqual(['recent_commits', 'changed_files', 'diffstat', 'diff', 'new_files']);
    expect(context.text).toContain('<recent_commits>\nInitial commit\n</recent_commits>');
    expect(context.text).toContain('<changed_files>\n?? .env\n M README.md\n?? src/app.ts\n</changed_files>');
    expect(context.text).toContain('<file path=".env">\nAPI_KEY=[redacted]\nAWS_ID=[redacted]\nPORT=8080\n');
    expect(context.text).toContain('<file path="src/app.ts">\nexport const a = 1;\n\n</file>');
    expect(context.text).not.toContain('supersecretvalue123');
    expect(context.text).not.toContain(AWS);
  });

  test('a clean tree has nothing to describe', async () => {
    gitShell();
    repo = tempRepo();
    expect(await buildCommitContext(LOCAL_COMPUTER, repo.root)).toEqual({ text: '', fileCount: 0 });
  });

  test('a 60,000-character patch is sent as its first 48,000 characters and the omitted count', async () => {
    const patch = 'd'.repeat(60_000);
    expect(cutPatch(patch)).toBe(`${'d'.repeat(48_000)}\n… (patch truncated, 12000 more characters omitted)`);
    expect(cutPatch('d'.repeat(48_000))).toBe('d'.repeat(48_000));
    // The same through the recorded git answers.
    new FakeShell()
      .on('git_exec', (args) => {
        const argv = (args.args as string[]).join(' ');
        if (argv.startsWith('status')) return { stdout: '## main\0 M big.txt\0', stderr: '', exitCode: 0 };
        if (argv === 'diff HEAD') return { stdout: patch, stderr: '', exitCode: 0 };
        return { stdout: '', stderr: 'fatal: nope', exitCode: 128 };
      })
      .on('workspace_read_text', () => '');
    const context = await buildCommitContext(LOCAL_COMPUTER, '/r');
    expect(context.text).toBe(`<changed_files>\n M big.txt\n</changed_files>\n\n<diff>\n${cutPatch(patch)}\n</diff>`);
  });

  test('the new-file budget cuts the file that crosses 12,000 characters and stops there', async () => {
    gitShell();
    repo = tempRepo();
    repo.write('a.txt', 'a'.repeat(7_000));
    repo.write('b.txt', 'b'.repeat(7_000));
    repo.write('c.txt', 'c'.repeat(10));
    repo.write('d.bin', 'x\0y');
    const context = await buildCommitContext(LOCAL_COMPUTER, repo.root);
    expect(context.text).toContain(`<file path="b.txt">\n${'b'.repeat(5_000)}\n… (truncated)\n</file>`);
    expect(context.text).not.toContain('<file path="c.txt">');
    expect(context.text).not.toContain('<file path="d.bin">');
  });

  test('an aborted signal stops before any git call', async () => {
    const shell = gitShell();
    const controller = new AbortController();
    controller.abort();
    await expect(buildCommitContext(LOCAL_COMPUTER, '/r', controller.signal)).rejects.toThrow('aborted');
    expect(shell.callsOf('git_exec')).toEqual([]);
  });
});

describe('cleaning the reply', () => {
  test.each([
    ['fenced', '```\nAdd parser\n\nBody line  \n```', 'Add parser\n\nBody line'],
    ['fenced with a language', '```text\nFix bug\n```', 'Fix bug'],
    ['double quotes', '"Fix the build"', 'Fix the build'],
    ['backticks', '`Fix the build`', 'Fix the build'],
    ['mismatched quotes stay', '"Fix the build\'', '"Fix the build\''],
    ['quotes on a multi-line text stay', '"Subject\n\nbody"', '"Subject\n\nbody"'],
    ['reasoning dropped', '<think>hmm</think>\nUpdate docs', 'Update docs'],
    ['blank lines collapsed', 'Subject\n\n\n\nBody', 'Subject\n\nBody'],
  ])('%s', (_name, raw, clean) => expect(cleanCommitMessage(raw)).toBe(clean));

  test('the streaming preview drops the reasoning and the fence lines', () => {
    expect(streamingPreview('<think>x</think>```\nAdd a')).toBe('Add a');
    expect(streamingPreview('```\nAdd it\n```')).toBe('Add it');
  });
});

describe('generating', () => {
  function withChanges(): void {
    gitShell();
    repo = tempRepo();
    repo.write('README.md', 'hello\nchanged\n');
  }

  test('one request: system text, context and the hint, temperature 0.2, streamed into the field', async () => {
    withChanges();
    const requests: ModelRequest[] = [];
    const previews: string[] = [];
    let thought = 0;
    const model: CommitModel = {
      choose: async () => ({ model: 'm-1', apiKey: 'k' }),
      send: async (request): Promise<ModelResponse> => {
        requests.push(request);
        request.onDelta?.({ reasoning: 'considering' });
        request.onDelta?.({ reasoning: 'more' });
        request.onDelta?.({ text: '```\nUpdate' });
        request.onDelta?.({ text: ' README\n```' });
        return { content: '```\nUpdate README\n```', finish_reason: 'stop' };
      },
    };
    const message = await generateCommitMessage(model, {
      computer: LOCAL_COMPUTER,
      root: repo!.root,
      hint: '  readme tweak password=hunter2hunter2 ',
      onDelta: (p) => previews.push(p),
      onThinking: () => thought++,
    });
    expect(message).toBe('Update README');
    expect(thought).toBe(1);
    expect(previews.at(-1)).toBe('Update README');
    const [request] = requests;
    expect(request!.temperature).toBe(0.2);
    expect(request!.transport).toBe('openai');
    expect(request!.tools).toBeUndefined();
    expect(request!.messages[0]).toEqual({ role: 'system', content: COMMIT_SYSTEM_PROMPT });
    const user = String(request!.messages[1]!.content);
    expect(user).toMatch(/^<recent_commits>/);
    expect(user).toMatch(/not as text to polish:\n<hint>\nreadme tweak password=\[redacted\]\n<\/hint>$/);
  });

  test.each([
    ['a clean tree', false, 'x', 'stop', 'The working tree is clean — nothing to describe'],
    ['no model selected', true, undefined, 'stop', 'No model selected yet — pick one in Settings first'],
    [
      'only reasoning, cut for length',
      true,
      '<think>long</think>',
      'length',
      'The model ran out of output length before writing a commit message (usually from thinking too long) — try another model',
    ],
    ['an empty reply', true, '   ', 'stop', 'The model returned no commit message'],
  ])('%s', async (_name, dirty, content, finish, error) => {
    if (dirty) withChanges();
    else {
      gitShell();
      repo = tempRepo();
    }
    const model: CommitModel = {
      choose: async () => (content === undefined ? undefined : { model: 'm', apiKey: 'k' }),
      send: async () => ({ content: content ?? '', finish_reason: finish }),
    };
    await expect(generateCommitMessage(model, { computer: LOCAL_COMPUTER, root: repo!.root })).rejects.toThrow(error);
  });
});
