import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { Baselines, type BaselineDb } from '../../agent/changes/baselines';
import { runLocalAgent } from '../../agent/loop/agentLoop';
import { makeKit, makeWorkspace, ScriptedModel } from '../../agent/testing/harness';
import { getHost } from '../../core/host/nativeHost';
import { currentToasts } from '../../core/toast';
import { dismissAllToasts } from '../../core/testing/toasts';
import { remoteAwareReverter } from '../../remote/controller/remoteWorkbench';
import { activeComputerSwitch } from '../../core/computer/activeComputer';
import { type SessionMessage } from '../services';
import { ChangesBar } from './ChangesBar';
import { changesOver, shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// The changes bar over a real turn of the agent loop, the real baseline store and the files and
// database of the test host: undo puts the workspace back as it was before the conversation.

if (!cmdHostAvailable) console.warn(`[changes bar] skipped: ${cmdHostSkipReason}`);

describe.skipIf(!cmdHostAvailable)('changes bar', { timeout: 60_000 }, () => {
  let host: CmdHost;
  let root: string;
  let baselines: Baselines;

  beforeEach(async () => {
    host = new CmdHost();
    host.attach();
    root = join(host.home, 'work');
    mkdirSync(root, { recursive: true });
    const db: BaselineDb = await getHost().sql.load('sqlite:quorvik.db');
    await db.execute("INSERT INTO local_conversations (id, title, created_at, updated_at) VALUES ('c1', 't', 1, 1)");
    await db.execute(
      "INSERT INTO local_messages (id, conversation_id, role, content_json, status, sequence, created_at, updated_at) VALUES ('m1', 'c1', 'assistant', '\"\"', 'done', 1, 1, 1)",
    );
    baselines = new Baselines({ db: async () => db });
  }, 60_000);
  afterEach(async () => {
    cleanup();
    shellRoot.reset();
    dismissAllToasts();
    await host.close();
  }, 60_000);

  async function editTurn(): Promise<SessionMessage> {
    writeFileSync(join(root, 'a.txt'), 'colour: red\n');
    const model = new ScriptedModel([
      {
        toolCalls: [
          { name: 'edit', args: { path: 'a.txt', old_string: 'red', new_string: 'blue' } },
          { name: 'write_file', args: { path: 'b.txt', content: 'new file' } },
        ],
      },
      { text: 'done' },
    ]);
    const kit = makeKit(model, makeWorkspace([root]), {
      captureBaseline: (conversationId, base, path, messageId) =>
        baselines.captureBaseline(conversationId, base, path, messageId, [root]),
    });
    const result = await runLocalAgent({
      settings: { model: 'm' },
      question: 'q',
      sessionId: 'c1',
      messageKey: 'm1',
      services: kit.services,
      runtime: kit.runtime,
      onUpdate: () => undefined,
    });
    expect(result.ok).toBe(true);
    return {
      key: 'm1',
      role: 'assistant',
      content: result.draft.content,
      status: 'done',
      process: result.draft.process,
      timestamp: 1,
    };
  }

  it('lists the changed files and "Undo all" (confirmed) restores the edit and removes the new file', async () => {
    const message = await editTurn();
    expect(readFileSync(join(root, 'a.txt'), 'utf8')).toBe('colour: blue\n');
    shellRoot.install({ changes: changesOver(baselines) });
    render(<ChangesBar sessionId="c1" messages={[message]} workspace={{ root, roots: [root] }} placement="above" />, {
      wrapper: shellRoot.Wrapper,
    });
    expect(screen.getByTestId('changes-toggle').textContent).toContain('2 files changed');
    // The diffs against the baselines: one line changed in a.txt, one new line in b.txt.
    await vi.waitFor(() => expect(screen.getByTestId('changes-stat').textContent).toBe('+2 \u22121'), {
      timeout: 20_000,
    });
    fireEvent.click(screen.getByTestId('changes-toggle'));
    fireEvent.click(screen.getByTestId('changes-file-a.txt'));
    const diff = screen.getByTestId('changes-bar').querySelector('.qv-diff-row[data-kind="add"]');
    expect(diff?.textContent).toContain('colour: blue');
    const undo = screen.getByTestId('changes-undo-all');
    fireEvent.click(undo);
    expect(undo.getAttribute('data-confirming')).toBe('');
    expect(readFileSync(join(root, 'a.txt'), 'utf8')).toBe('colour: blue\n');
    fireEvent.click(undo);
    await vi.waitFor(
      () => expect(currentToasts().map((t) => t.title)).toEqual(['Restored 1 file, Deleted 1 new file']),
      { timeout: 20_000 },
    );
    expect(readFileSync(join(root, 'a.txt'), 'utf8')).toBe('colour: red\n');
    expect(existsSync(join(root, 'b.txt'))).toBe(false);
    // Both files are as they were, so nothing is listed any more.
    await vi.waitFor(() => expect(screen.queryByTestId('changes-bar')).toBeNull(), { timeout: 20_000 });
  });

  it('one file is put back on its own', async () => {
    const message = await editTurn();
    shellRoot.install({ changes: changesOver(baselines) });
    render(<ChangesBar sessionId="c1" messages={[message]} workspace={{ root, roots: [root] }} placement="turnEnd" />, {
      wrapper: shellRoot.Wrapper,
    });
    fireEvent.click(screen.getByTestId('changes-toggle'));
    await vi.waitFor(() => expect(screen.getByTestId('changes-stat').textContent).toBe('+2 \u22121'), {
      timeout: 20_000,
    });
    const undo = screen.getByTestId('undo-file-a.txt');
    fireEvent.click(undo);
    fireEvent.click(undo);
    await vi.waitFor(() => expect(readFileSync(join(root, 'a.txt'), 'utf8')).toBe('colour: red\n'), {
      timeout: 20_000,
    });
    expect(existsSync(join(root, 'b.txt'))).toBe(true);
    expect(currentToasts()[0]).toMatchObject({
      tone: 'ok',
      title: 'Restored a.txt to its content before this session',
    });
    // The diffs are read again after the undo: only the new file is left.
    await vi.waitFor(() => expect(screen.queryByTestId('undo-file-a.txt')).toBeNull(), { timeout: 20_000 });
    expect(screen.getByTestId('changes-toggle').textContent).toContain('1 file changed');
  });

  it('a workspace folder removed from the disk is said so, and no file is claimed as changed', async () => {
    const message = await editTurn();
    shellRoot.install({
      changes: { ...changesOver(baselines), ...remoteAwareReverter(baselines, activeComputerSwitch()) },
    });
    const view = render(
      <ChangesBar sessionId="c1" messages={[message]} workspace={{ root, roots: [root] }} placement="turnEnd" />,
      { wrapper: shellRoot.Wrapper },
    );
    await vi.waitFor(() => expect(screen.getByTestId('changes-stat').textContent).toBe('+2 \u22121'), {
      timeout: 20_000,
    });
    expect(screen.queryByTestId('changes-folder-missing')).toBeNull();
    rmSync(root, { recursive: true, force: true });
    // Coming back to the window probes the folder again.
    act(() => void window.dispatchEvent(new Event('focus')));
    await vi.waitFor(() => expect(screen.getByTestId('changes-folder-missing').textContent).toContain(root), {
      timeout: 20_000,
    });
    // Put back, the next record of the conversation shows the changes again.
    mkdirSync(root, { recursive: true });
    writeFileSync(join(root, 'a.txt'), 'colour: blue\n');
    writeFileSync(join(root, 'b.txt'), 'new file');
    view.rerender(
      <ChangesBar
        sessionId="c1"
        messages={[message, { ...message, key: 'm2' }]}
        workspace={{ root, roots: [root] }}
        placement="turnEnd"
      />,
    );
    await vi.waitFor(() => expect(screen.getByTestId('changes-toggle')).toBeTruthy(), { timeout: 20_000 });
    rmSync(root, { recursive: true, force: true });
    view.rerender(
      <ChangesBar
        sessionId="c1"
        messages={[message, { ...message, key: 'm3' }]}
        workspace={{ root, roots: [root] }}
        placement="turnEnd"
      />,
    );
    await vi.waitFor(() => expect(screen.getByTestId('changes-folder-missing')).toBeTruthy(), { timeout: 20_000 });
    expect(screen.getByTestId('changes-folder-missing').textContent).toMatch(/was not found/);
    expect(screen.queryByTestId('changes-toggle')).toBeNull();
    expect(screen.queryByText(/Deleted|files? changed/)).toBeNull();
  });

  it('files with no recorded baseline are listed, and undoing one changes nothing and says so', async () => {
    const message = await editTurn();
    // The screens' record without baselines of this conversation: nothing can be put back.
    render(<ChangesBar sessionId="c1" messages={[message]} workspace={{ root, roots: [root] }} placement="above" />, {
      wrapper: shellRoot.Wrapper,
    });
    expect(screen.getByTestId('changes-toggle').textContent).toContain('2 files changed');
    fireEvent.click(screen.getByTestId('changes-toggle'));
    const undo = screen.getByTestId('undo-file-a.txt');
    fireEvent.click(undo);
    fireEvent.click(undo);
    await vi.waitFor(() => expect(currentToasts()[0]).toMatchObject({ tone: 'warn' }), { timeout: 20_000 });
    expect(readFileSync(join(root, 'a.txt'), 'utf8')).toBe('colour: blue\n');
  });
});

describe('ConfirmButton', () => {
  it('falls back to its label when the second click does not come within 8 seconds', async () => {
    vi.useFakeTimers();
    try {
      const { ConfirmButton } = await import('../../view/changes/ChangedFilesTree');
      const done: number[] = [];
      render(<ConfirmButton label="Undo" confirmLabel="Sure?" onConfirm={() => done.push(1)} testId="b" />, {
        wrapper: shellRoot.Wrapper,
      });
      const button = screen.getByTestId('b');
      fireEvent.click(button);
      expect(button.textContent).toBe('Sure?');
      await act(async () => {
        await vi.advanceTimersByTimeAsync(8000);
      });
      expect(button.textContent).toBe('Undo');
      fireEvent.click(button);
      fireEvent.click(button);
      expect(done).toEqual([1]);
    } finally {
      vi.useRealTimers();
      cleanup();
    }
  });
});
