import { FakeShell } from '../../../test/fakeShell';
import { makeKit, makeWorkspace, ScriptedModel } from '../testing/harness';
import type { AgentWorkspace, ToolContext } from './context';
import { editTool, readFileTool, writeFileTool } from './fileTools';

interface Disk {
  files: Map<string, string>;
  shell: FakeShell;
}

function disk(initial: Record<string, string>, sizes: Record<string, number> = {}): Disk {
  const files = new Map(Object.entries(initial));
  const shell = new FakeShell();
  shell.on('workspace_media_kind', () => null);
  shell.on('workspace_read_text', (args) => {
    const text = files.get(String(args.path));
    if (text === undefined) throw 'NOT_FOUND: missing';
    return text.slice(0, Number(args.maxBytes));
  });
  shell.on('workspace_file_size', (args) => sizes[String(args.path)] ?? files.get(String(args.path))?.length ?? 0);
  shell.on('workspace_write_bytes', (args) => {
    const bytes = args.contents as number[];
    files.set(String(args.path), new TextDecoder().decode(new Uint8Array(bytes)));
    return bytes.length;
  });
  shell.on('workspace_read_lines', (args) => {
    const text = files.get(String(args.path)) ?? '';
    const lines = text.split('\n');
    return {
      content: text,
      bytes: text.length,
      startLine: 1,
      endLine: lines.length,
      totalLines: lines.length,
      hasMore: false,
    };
  });
  shell.on('workspace_edit_text', (args) => {
    const text = files.get(String(args.path)) ?? '';
    const count = text.split(String(args.oldString)).length - 1;
    if (count > 1 && !args.replaceAll) return { status: 'ambiguous', occurrences: count };
    if (count === 0) return { status: 'not_found' };
    if (!args.dryRun) files.set(String(args.path), text.split(String(args.oldString)).join(String(args.newString)));
    return { status: 'ok', replaced: args.replaceAll ? count : 1, bytes: text.length, line: 1 };
  });
  return { files, shell };
}

function context(workspace: AgentWorkspace, approve = true) {
  const kit = makeKit(new ScriptedModel([]), workspace);
  const prompts: string[] = [];
  kit.services.approvals.actions.queue.subscribe(() => {
    const current = kit.services.approvals.actions.queue.snapshot();
    if (!current) return;
    prompts.push(current.payload.title);
    if (approve) void kit.services.approvals.actions.approve();
    else kit.services.approvals.actions.reject();
  });
  const ctx: ToolContext = {
    services: kit.services,
    model: 'm',
    sessionId: 's1',
    messageKey: 'm1',
    turnId: 't',
    toolId: 'c1',
    availableTools: [],
    onArtifact: () => undefined,
    onToolMeta: () => undefined,
  };
  return { ctx, prompts, kit };
}

describe('write_file guards', () => {
  const x = (n: number) => 'x'.repeat(n);
  test.each([
    ['1200 chars rewritten with 500 is refused', x(1200), x(500), false, 'overwrite_refused'],
    ['1200 chars rewritten with 600 is written', x(1200), x(600), false, null],
    ['overwrite true writes any length', x(1200), 'y', true, null],
    ['a small file may shrink freely', x(999), 'y', false, null],
    ['a new file is written', undefined, 'new', false, null],
  ])('%s', async (_name, old, content, overwrite, error) => {
    const d = disk(old === undefined ? {} : { '/ws/f.txt': old });
    const { ctx, kit } = context(makeWorkspace(['/ws']));
    const result = await writeFileTool({ path: 'f.txt', content, overwrite }, ctx);
    if (error) {
      expect(result).toMatchObject({ ok: false, error });
      expect(result.content).toMatch(
        /^Refused to overwrite f\.txt: it currently has 1 lines \(1,200 chars\) and the new content is only 1 lines \(500 chars, about 42% of the file\)/,
      );
      expect(d.files.get('/ws/f.txt')).toBe(old);
      expect(kit.baselines).toEqual([]);
    } else {
      expect(result.ok).toBe(true);
      expect(JSON.parse(result.content)).toEqual({ saved: true, path: '/ws/f.txt', bytes: content.length });
      expect(d.files.get('/ws/f.txt')).toBe(content);
      expect(kit.baselines).toEqual([{ conversationId: 's1', root: '/ws', path: 'f.txt', messageId: 'm1' }]);
    }
  });

  test('a file over 2 MB is never rewritten without overwrite, whatever the new length', async () => {
    const big = 'z'.repeat(2000001);
    const d = disk({ '/ws/big.txt': big }, { '/ws/big.txt': 12345678 });
    const { ctx } = context(makeWorkspace(['/ws']));
    const refused = await writeFileTool({ path: 'big.txt', content: big + big }, ctx);
    expect(refused.error).toBe('overwrite_refused');
    expect(refused.content).toMatch(
      /^Refused to overwrite big\.txt: it is 12 MB \(12,345,678 bytes\) and the new content is only 4,000,002 chars/,
    );
    const written = await writeFileTool({ path: 'big.txt', content: 'short', overwrite: true }, ctx);
    expect(written.ok).toBe(true);
    expect(d.files.get('/ws/big.txt')).toBe('short');
  });

  test.each([
    [true, true],
    [false, false],
  ])('under a read-only sandbox the write asks first (approved: %s)', async (approve, written) => {
    const d = disk({});
    const { ctx, prompts } = context(makeWorkspace(['/ws'], { sandboxMode: 'readOnly' }), approve);
    const result = await writeFileTool({ path: 'n.txt', content: 'hi' }, ctx);
    expect(prompts).toEqual(['Write file n.txt']);
    expect(d.files.has('/ws/n.txt')).toBe(written);
    if (!approve) {
      expect(result).toMatchObject({
        ok: false,
        error: 'unauthorized',
        meta: { phase: 'unauthorized', path: 'n.txt' },
      });
      expect(result.content).toMatch(
        /^The user did not approve writing n\.txt: this workspace's sandbox is read-only\./,
      );
    }
  });

  test('an absolute write outside the workspace is refused unless the sandbox is full', async () => {
    const d = disk({});
    const { ctx } = context(makeWorkspace(['/ws']));
    await expect(writeFileTool({ path: '/etc/evil', content: 'x' }, ctx)).rejects.toThrow(
      /^OUTSIDE_WORKSPACE: cannot write outside the workspace/,
    );
    expect(d.files.size).toBe(0);
    const full = context(makeWorkspace(['/ws'], { sandboxMode: 'full' }));
    expect((await writeFileTool({ path: '/etc/evil', content: 'x' }, full.ctx)).ok).toBe(true);
    expect(d.files.get('/etc/evil')).toBe('x');
  });
});

describe('edit', () => {
  test('an ambiguous edit fails without asking; replace_all changes every occurrence', async () => {
    const d = disk({ '/ws/a.txt': 'foo foo' });
    const { ctx, prompts } = context(makeWorkspace(['/ws'], { sandboxMode: 'readOnly' }));
    const ambiguous = await editTool({ path: 'a.txt', old_string: 'foo', new_string: 'bar' }, ctx);
    expect(ambiguous).toMatchObject({ ok: false, error: 'ambiguous' });
    expect(prompts).toEqual([]);
    const all = await editTool({ path: 'a.txt', old_string: 'foo', new_string: 'bar', replace_all: true }, ctx);
    expect(all.content).toMatch(/^Edited a\.txt \(2 replacement\(s\)/);
    expect(d.files.get('/ws/a.txt')).toBe('bar bar');
  });

  test('a relative path in a multi-directory workspace is refused with the directory list', async () => {
    disk({});
    const { ctx } = context(makeWorkspace(['/one', '/two']));
    await expect(editTool({ path: 'a.txt', old_string: 'a', new_string: 'b' }, ctx)).rejects.toThrow(
      'This workspace has 2 directories, so a relative path has no single base — "a.txt" could be under any of them. Use an absolute path (one of these directories or a file inside):\n  /one\n  /two',
    );
  });
});

describe('read_file', () => {
  test('a range over 25,000 tokens returns nothing but narrower calls', async () => {
    disk({ '/ws/huge.txt': `${'abcd'.repeat(25001)}\nline2` });
    const { ctx } = context(makeWorkspace(['/ws']));
    const result = await readFileTool({ path: 'huge.txt' }, ctx);
    expect(result.ok).toBe(false);
    expect(result.error).toBe('read_file range too large');
    expect(result.content).toBe(
      'This range is about 25003 tokens (lines 1-2 of 2), over the 25000-token limit for one read_file call. Nothing was returned — asking for less is cheaper than getting a truncated copy you then have to page through.\n' +
        'Do one of these:\n- Narrow the range: read_file(path, offset=1, limit=1)\n- grep for the symbol you actually need and read only around the hit\n- Last 1 lines instead: read_file(path, offset=-1)',
    );
  });

  test.each([
    [0, undefined],
    [-30, -30],
    ['', undefined],
    [12.7, 12],
  ])('offset %j reaches the native read as %j', async (offset, sent) => {
    const d = disk({ '/ws/a.txt': 'a' });
    const { ctx } = context(makeWorkspace(['/ws']));
    await readFileTool({ path: 'a.txt', offset }, ctx);
    expect(d.shell.callsOf('workspace_read_lines')[0]!.args.offset).toBe(sent);
  });
});
