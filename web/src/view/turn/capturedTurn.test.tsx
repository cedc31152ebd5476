import type { ReactElement } from 'react';
import { act, fireEvent, render as renderBare, screen, waitFor, within } from '@testing-library/react';
import type { AssistantDraft } from '../../agent/turn';
import { preloadMarkdown } from '../markdown/Markdown';
import { captureSkipReason, captureTurn, FULL_TURN, type CapturedTurn } from '../testing/captureTurn';
import { TranscriptSheetProvider, TurnView } from './TurnView';
import { servicesWrapper } from '../workbench/workspace/testing/panelFixtures';

// Each turn is rendered inside the view's services, on this computer: its links open its files.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

// Component tests on turns the agent loop really produced: a scripted model, the real native
// commands of the test host and a temporary workspace (see testing/captureTurn.ts).

const reason = await captureSkipReason();
if (reason) console.warn(`[captured turn view] skipped: ${reason}`);

function cardOf(container: HTMLElement, name: string, nth = 0): HTMLElement {
  const cards = [...container.querySelectorAll<HTMLElement>(`[data-testid="tool-card"][data-tool-name="${name}"]`)];
  const card = cards[nth];
  if (!card) throw new Error(`no ${name} card #${nth}; have ${cards.length}`);
  return card;
}

function openCard(card: HTMLElement) {
  fireEvent.click(card.querySelector('.qv-tool-head')!);
}

describe.skipIf(reason !== null)('a captured turn', () => {
  let turn: CapturedTurn;

  beforeAll(async () => {
    await preloadMarkdown();
    turn = await captureTurn(FULL_TURN);
  }, 120_000);

  test('the capture is a finished, successful turn with every tool call recorded', () => {
    expect(turn.ok).toBe(true);
    expect(turn.final.process.agentTools!.map((t) => [t.name, t.status])).toEqual([
      ['read_file', 'done'],
      ['grep', 'done'],
      ['glob', 'done'],
      ['todo_write', 'done'],
      ['edit', 'done'],
      ['run_shell', 'done'],
      ['run_shell', 'done'],
      ['write_file', 'done'],
      ['ask_user_question', 'done'],
      ['todo_write', 'done'],
    ]);
  });

  test('lays the turn out: thinking, a group of the read-only calls, plain cards, the answer and a wrap-up row', () => {
    const { container } = render(<TurnView draft={turn.final} workspaceName="work" workspacePath={turn.root} />);
    const process = screen.getByTestId('agent-process');
    const answer = screen.getByTestId('agent-answer');
    // The thinking block reports finished thinking and shows its text only on demand.
    const thinking = within(process).getByTestId('thinking-block');
    expect(thinking.textContent).toMatch(/Finished thinking|Thought for/);
    expect(within(process).queryByTestId('thinking-detail')).toBeNull();
    fireEvent.click(within(thinking).getByRole('button'));
    expect(within(process).getByTestId('thinking-detail').querySelector('strong')?.textContent).toBe('files');
    // read_file, grep and glob ran back to back: one group card of three embedded cards.
    const groups = within(process).getAllByTestId('tool-group');
    expect(groups).toHaveLength(1);
    expect(within(groups[0]!).getByTestId('tool-group-verb').textContent).toBe('Explore 3 items');
    expect(within(groups[0]!).getByTestId('tool-group-detail-line').textContent).toBe('greet.txt, needle, **/*.txt');
    expect(within(groups[0]!).getByTestId('tool-group-ok')).toBeTruthy();
    // Everything else is a plain card in the process lane, except the last plan update.
    expect(
      [...process.querySelectorAll(':scope [data-testid="tool-card"]:not(.qv-embedded)')].map((c) =>
        c.getAttribute('data-tool-name'),
      ),
    ).toEqual(['todo_write', 'edit', 'run_shell', 'run_shell', 'write_file']);
    expect(within(process).getByTestId('answered-question').textContent).toContain('Keep it');
    // The final plan update came after the answer: folded into a wrap-up row under it.
    const wrapUp = within(answer).getByTestId('agent-wrap-up');
    expect(wrapUp.textContent).toContain('Wrap-up · updated the to-dos');
    const answers = within(answer).getAllByTestId('answer-segment');
    expect(answers).toHaveLength(2);
    expect(answers[0]!.querySelector('h2')?.textContent).toBe('Done');
    expect(answers[1]!.textContent).toBe('All set.');
    // The earlier texts stay in the process lane.
    expect(
      within(process)
        .getAllByTestId('answer-segment')
        .map((a) => a.textContent),
    ).toEqual(['Looking first.', 'Saved notes/new.md']);
    // No activity line once the turn ended; the status line sums the turn up.
    expect(screen.queryByTestId('turn-activity')).toBeNull();
    expect(screen.getByTestId('agent-status').getAttribute('data-status')).toBe('done');
    expect(screen.getByTestId('agent-status-headline').textContent).toBe('Research complete · 10 tool calls');
    expect(container.querySelector('.stream-caret')).toBeNull();
  });

  test('describes every step in one line', () => {
    const { container } = render(<TurnView draft={turn.final} workspaceName="work" workspacePath={turn.root} />);
    const line = (name: string, nth = 0) => {
      const card = cardOf(container, name, nth);
      return [
        card.querySelector('[data-testid="tool-verb"]')!.textContent,
        card.querySelector('.qv-tool-detail')?.textContent ?? '',
      ];
    };
    expect(line('todo_write', 0)).toEqual(['Create plan', '2 steps']);
    expect(line('edit')).toEqual(['Edit file', 'greet.txt']);
    expect(line('run_shell', 0)).toEqual(['Run shell', 'cat greet.txt']);
    expect(line('write_file')).toEqual(['Write file', 'notes/new.md']);
    expect(line('todo_write', 1)).toEqual(['Update plan', '✓ 2 completed']);
    // Group members keep their own descriptions.
    const group = screen.getByTestId('tool-group');
    fireEvent.click(group.querySelector('.qv-tool-head')!);
    const members = within(group)
      .getAllByTestId('tool-card')
      .map((c) => c.querySelector('[data-testid="tool-verb"]')!.textContent);
    expect(members).toEqual(['Read file', 'Grep', 'Glob']);
    // The plan cards show their progress instead of a duration.
    expect(within(cardOf(container, 'todo_write', 1)).getByTestId('todo-progress').textContent).toContain('2/2');
  });

  test('tool cards: diff of an edit, a new file, a shell run and a non-zero exit', () => {
    const { container } = render(<TurnView draft={turn.final} workspaceName="work" workspacePath={turn.root} />);
    // The edit shows +1 −1 and its snippet diff numbered from the edited line.
    const edit = cardOf(container, 'edit');
    expect(within(edit).getByTestId('diff-counter').textContent).toBe('+1 \u22121');
    openCard(edit);
    const rows = [...edit.querySelectorAll('.qv-diff-row')].map((r) => [
      r.getAttribute('data-kind'),
      r.querySelector('.qv-diff-num')!.textContent,
      r.querySelector('.qv-diff-text')!.textContent,
    ]);
    expect(rows).toEqual([
      ['del', '1', 'hello wrld'],
      ['add', '1', 'hello world'],
      ['ctx', '2', 'needle here'],
    ]);
    // With a hunk, the replaced strings are not repeated as argument rows.
    expect(within(edit).queryByText('new_string')).toBeNull();
    // The new file counts its added lines and shows them as additions.
    const write = cardOf(container, 'write_file');
    expect(within(write).getByTestId('diff-counter').textContent).toBe('+4');
    openCard(write);
    expect([...write.querySelectorAll('.qv-diff-row')].every((r) => r.getAttribute('data-kind') === 'add')).toBe(true);
    // A successful shell run: a check, its command as the input block and its output.
    const cat = cardOf(container, 'run_shell', 0);
    expect(cat.getAttribute('data-tool-tone')).toBeNull();
    expect(within(cat).getByTestId('tool-ok')).toBeTruthy();
    openCard(cat);
    expect(within(cat).getByTestId('tool-input').textContent).toContain('cat greet.txt');
    expect(within(cat).getByTestId('shell-stdout').textContent).toContain('hello world');
    // ls of a missing folder exits 2: done, warning tone, the exit code and no check.
    const ls = cardOf(container, 'run_shell', 1);
    expect(ls.getAttribute('data-tool-status')).toBe('done');
    expect(ls.getAttribute('data-tool-tone')).toBe('warn');
    expect(within(ls).getByTestId('tool-exit-nonzero').textContent).toContain('exit 2');
    expect(within(ls).queryByTestId('tool-ok')).toBeNull();
    expect(ls.querySelector('.qv-tool-detail')?.textContent).toBe(
      "ls: cannot access 'missing-dir': No such file or directory",
    );
  });

  test('full details of a shell call open in a sheet with its output, arguments and metadata', () => {
    const { container } = render(<TurnView draft={turn.final} workspaceName="work" />);
    const ls = cardOf(container, 'run_shell', 1);
    openCard(ls);
    fireEvent.click(within(ls).getByTestId('tool-full-details'));
    const sheet = screen.getByTestId('tool-detail-sheet');
    expect(within(sheet).getByTestId('tool-detail-status').textContent).toBe('Succeeded');
    expect(within(sheet).getByTestId('shell-exit').textContent).toMatch(/^exit 2/);
    // The command ran on a terminal, so its error text arrived on standard output.
    expect(within(sheet).getByTestId('shell-stdout').textContent).toContain("cannot access 'missing-dir'");
    fireEvent.click(within(sheet).getByRole('button', { name: 'Raw arguments JSON' }));
    expect(sheet.textContent).toContain('"command": "ls missing-dir"');
  });

  test('a call still running after the turn ended reads Unfinished, never a spinner', () => {
    const tools = turn.final.process.agentTools!.map((t, i) => (i === 4 ? { ...t, status: 'running' as const } : t));
    const draft: AssistantDraft = { ...turn.final, process: { ...turn.final.process, agentTools: tools } };
    const { container } = render(<TurnView draft={draft} />);
    const edit = cardOf(container, 'edit');
    expect(within(edit).getByTestId('tool-stalled').textContent).toBe('Unfinished');
    expect(within(edit).queryByTestId('tool-running')).toBeNull();
  });

  test('the answer keeps prices as text and renders math, and links citations and files', async () => {
    const sources = [{ index: 1, title: 'Greeting guide', url: 'https://example.org/greet', snippet: 'How to greet' }];
    const draft: AssistantDraft = { ...turn.final, process: { ...turn.final.process, sources } };
    render(<TurnView draft={draft} workspacePath={turn.root} />);
    const answer = within(screen.getByTestId('agent-answer')).getAllByTestId('answer-segment')[0]!;
    const text = answer.textContent ?? '';
    expect(text).toContain('costs $5 and $10 at most');
    // The typesetter loads with the first formula and the blocks that hold math render again.
    await waitFor(() =>
      expect([...answer.querySelectorAll('.katex annotation')].map((a) => a.textContent)).toEqual(['x^2', 'a+b']),
    );
    const citation = within(answer).getByTestId('citation-marker');
    expect(citation.getAttribute('data-index')).toBe('1');
    const fileLink = within(answer).getByTestId('md-file-link');
    expect(fileLink.textContent).toBe('greet.txt');
    // Code keeps its fence text; the sources show as chips under a finished turn.
    expect(answer.querySelector('pre, code')?.textContent).toContain('export const greeting');
    expect(screen.getByTestId('source-chips').textContent).toContain('example.org');
  });

  test('without sources a bracketed number stays as written', () => {
    render(<TurnView draft={turn.final} />);
    const answer = within(screen.getByTestId('agent-answer')).getAllByTestId('answer-segment')[0]!;
    expect(within(answer).queryByTestId('citation-marker')).toBeNull();
    expect(answer.textContent).toContain('too [1]');
  });

  // Renders every draft of the captured stream in turn: seconds of work on a loaded two-core runner.
  test('streaming: the turn grows draft by draft and settled cards keep their DOM nodes', async () => {
    expect(turn.drafts.length).toBeGreaterThan(10);
    const first = turn.drafts[0]!;
    const { container, rerender } = render(<TurnView draft={first} streaming workspaceName="work" />);
    const settled = new Map<string, Element>();
    let answerNode: Element | null = null;
    let sawCaret = false;
    let sawRunning = false;
    const check = () => {
      for (const [id, node] of settled) {
        expect(container.querySelector(`[data-tool-id="${id}"]`), `card ${id} was remounted`).toBe(node);
      }
      for (const card of container.querySelectorAll('[data-testid="tool-card"][data-tool-id]')) {
        const id = card.getAttribute('data-tool-id')!;
        if (card.getAttribute('data-tool-status') === 'running') sawRunning = true;
        // A card settles once done; cards of the read-only run settle once their group formed.
        if (card.getAttribute('data-tool-status') === 'done' && !settled.has(id)) settled.set(id, card);
      }
      const answer = [...container.querySelectorAll('[data-testid="answer-segment"]')].find((a) =>
        a.textContent?.startsWith('Done'),
      );
      if (answer) {
        if (answerNode && answerNode.isConnected) expect(answer).toBe(answerNode);
        answerNode = answer;
      }
      if (container.querySelector('.stream-caret')) sawCaret = true;
    };
    // The first batch (three reads) is the only place a card may move: into its group card, which
    // takes its final shape with the third marker. Identity is tracked from then on.
    const markers = (d: AssistantDraft) => (d.content.match(/<tool_use /g) ?? []).length;
    for (const draft of turn.drafts) {
      rerender(<TurnView draft={draft} streaming workspaceName="work" />);
      if (markers(draft) <= 3) settled.clear();
      check();
    }
    // When the turn ends the trailing plan update folds into the wrap-up row: the one card that moves.
    rerender(<TurnView draft={turn.final} streaming={false} workspaceName="work" />);
    const folded = [...container.querySelectorAll('[data-testid="agent-wrap-up"] [data-tool-id]')].map((c) =>
      c.getAttribute('data-tool-id')!,
    );
    expect(folded).toEqual(['call_10']);
    for (const id of folded) settled.delete(id);
    check();
    expect(settled.size).toBeGreaterThanOrEqual(9);
    expect(sawRunning).toBe(true);
    expect(sawCaret).toBe(true);
    expect(container.querySelector('.stream-caret')).toBeNull();
    await act(async () => undefined);
  }, 30_000);

  test('while streaming nothing is folded and the activity line shows when nothing moves', () => {
    const lastWithTodo = [...turn.drafts]
      .reverse()
      .find(
        (d) =>
          d.content.includes('All set') === false &&
          (d.process.agentTools ?? []).length === 10 &&
          d.process.agentTools!.every((t) => t.status === 'done'),
      );
    expect(lastWithTodo).toBeDefined();
    render(<TurnView draft={lastWithTodo!} streaming />);
    expect(screen.queryByTestId('agent-wrap-up')).toBeNull();
    expect(screen.getByTestId('turn-activity').textContent).toContain('Thinking about the next step');
  });
  test('a subagent transcript (the captured narration as a task call stores it) opens in its sheet', async () => {
    const { subagentTranscript } = await import('../../agent/loop/subagents');
    const { SubRunCard } = await import('./panes');
    const tools = turn.final.process.agentTools!;
    const meta = {
      subRun: tools.map((t) => ({ name: t.name, status: t.status })),
      subTranscript: subagentTranscript(turn.final.content, tools),
      description: 'Tidy the greeting',
      subagentType: 'general-purpose',
      steps: 7,
      subModel: 'scripted',
      subCredits: 12.5,
      budgetNote: 'step budget reached',
    };
    render(
      <TranscriptSheetProvider>
        <SubRunCard meta={meta} running={false} />
      </TranscriptSheetProvider>,
    );
    fireEvent.click(screen.getByTestId('subrun-transcript'));
    const sheet = await screen.findByTestId('subagent-transcript');
    expect(within(sheet).getAllByRole('heading')[0]!.textContent).toBe('Tidy the greeting');
    expect(within(sheet).getByTestId('subagent-transcript-meta').textContent).toBe(
      `general-purpose · 7 steps · ${tools.length} tool calls · scripted · 12.5 credits`,
    );
    expect(within(sheet).getByTestId('subagent-transcript-budget').textContent).toBe(
      'Wrapped up after hitting its budget: step budget reached',
    );
    // The same turn view as a normal turn: the read-only group and the plain cards are there.
    expect(within(sheet).getAllByTestId('tool-group')).toHaveLength(1);
    expect(sheet.querySelectorAll('[data-testid="tool-card"][data-tool-name="edit"]')).toHaveLength(1);
    expect(within(sheet).queryByTestId('subagent-transcript-truncated')).toBeNull();
  });
});

describe.skipIf(reason !== null)('the diff of a captured edit', () => {
  const body = Array.from({ length: 30 }, (_, i) => `line ${i + 1}`).join('\n') + '\n';
  const oldSpan = Array.from({ length: 25 }, (_, i) => `line ${i + 3}`).join('\n');
  const newSpan = oldSpan.replace('line 3\n', 'LINE THREE\n').replace('line 27', 'LINE TWENTY-SEVEN');
  let turn: CapturedTurn;

  beforeAll(async () => {
    await preloadMarkdown();
    turn = await captureTurn({
      files: { 'long.txt': body },
      replies: [
        { toolCalls: [{ name: 'edit', args: { path: 'long.txt', old_string: oldSpan, new_string: newSpan } }] },
        { text: 'Edited.' },
      ],
    });
  }, 120_000);

  test('two distant changes in one edit show as two hunks with a gap row, numbered where they sit', () => {
    const { container } = render(<TurnView draft={turn.final} />);
    const edit = cardOf(container, 'edit');
    expect(within(edit).getByTestId('diff-counter').textContent).toBe('+2 \u22122');
    openCard(edit);
    const gaps = [...edit.querySelectorAll('[data-kind="gap"]')].map((g) => g.textContent);
    expect(gaps).toEqual(['17 unchanged lines hidden']);
    const changed = [...edit.querySelectorAll('.qv-diff-row:not([data-kind="ctx"])')].map((r) => [
      r.getAttribute('data-kind'),
      r.querySelector('.qv-diff-num')!.textContent,
    ]);
    expect(changed).toEqual([
      ['del', '3'],
      ['add', '3'],
      ['del', '27'],
      ['add', '27'],
    ]);
  });

  test('the same edit side by side pairs each deletion with its addition', async () => {
    const { SplitDiff, hunkDiff } = await import('../diff/DiffViews');
    const meta = turn.final.process.agentTools![0]!.meta!;
    const hunk = meta.hunk as { line: number; before: string; after: string };
    render(<SplitDiff diff={hunkDiff(hunk)} />);
    const changedRows = screen.getAllByTestId('split-row').filter((row) => row.querySelector('[data-kind="del"]'));
    expect(
      changedRows.map((row) => [...row.children].map((c) => c.querySelector('.qv-diff-text')?.textContent)),
    ).toEqual([
      ['line 3', 'LINE THREE'],
      ['line 27', 'LINE TWENTY-SEVEN'],
    ]);
    expect(screen.getByTestId('split-diff').querySelectorAll('[data-kind="gap"]')).toHaveLength(1);
  });
});
