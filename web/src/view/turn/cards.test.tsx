import { act, fireEvent, render as renderBare, screen, within } from '@testing-library/react';
import { useState, type ReactElement } from 'react';
import { toolTitle } from '../../agent/inspect/toolTitle';
import type { DraftProcess, ToolCallEntry, TurnEvent } from '../../agent/turn';
import { ToolCard, ToolGroupCard } from './ToolCard';
import { ToolDetailLoaderContext, type ToolDetailLoader } from './toolDetailLoader';
import type { ToolCallView } from './toolDetail';
import { buildToolDetail, parseAnsi, resultCopyText, stripAnsi } from './toolDetail';
import { QuestionPrompt, TurnEventRow, optionMarker } from './TurnEvents';
import { DirListPane, ShellOutputPane } from './panes';
import { TranscriptSheetContext } from './transcriptSheetContext';
import { NoteLeadContext } from './noteLead';
import { MarkdownEnvContext } from '../markdown/MarkdownContext';
import { servicesWrapper } from '../workbench/workspace/testing/panelFixtures';

// Each card is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

const entry = (id: string, extra: Partial<ToolCallEntry> = {}): ToolCallEntry => ({
  step: 1,
  id,
  name: 'read_file',
  args: { path: `${id}.ts` },
  status: 'done',
  ...extra,
});

describe('tool detail', () => {
  test('a metadata field matching an argument in snake case is shown only as the argument', () => {
    const detail = buildToolDetail({
      name: 'task_output',
      status: 'done',
      args: { task_id: 't1' },
      meta: { taskId: 't1', killed: false },
    });
    expect(detail.args.map((r) => r.key)).toEqual(['task_id']);
    expect(detail.meta.map((r) => [r.key, r.value])).toEqual([['killed', 'No']]);
  });

  test('ANSI: bold red, a reset, and an operating-system command removed', () => {
    const runs = parseAnsi('\u001b[1;31merror\u001b[0m ok\u001b]0;title\u0007!');
    expect(runs).toEqual([
      { text: 'error', style: { bold: true, fg: 'red' } },
      { text: ' ok!', style: {} },
    ]);
    expect(parseAnsi('\u001b[38;5;196mx\u001b[48;2;300;0;0my')).toEqual([
      { text: 'x', style: { fg: '#ff0000' } },
      { text: 'y', style: { fg: '#ff0000', bg: '#ff0000' } },
    ]);
    expect(stripAnsi('\u001b[32mgreen\u001b[39m')).toBe('green');
    expect(
      resultCopyText({ name: 'run_shell', status: 'done', meta: { stdout: '\u001b[1mout\u001b[0m\n', stderr: 'err' } }),
    ).toBe('out\n\n[stderr]\nerr');
  });

  test('a shell call with no output and no exit code shows no pane; with exit 0 only the exit line', () => {
    const { container, rerender } = render(<ShellOutputPane meta={{ stdout: '', stderr: '' }} />);
    expect(container.textContent).toBe('');
    rerender(<ShellOutputPane meta={{ stdout: '', stderr: '', exitCode: 0 }} />);
    expect(screen.getByTestId('shell-exit').textContent).toBe('exit 0');
    expect(screen.queryByTestId('shell-stdout')).toBeNull();
  });

  test('a listing of 150 entries shows 60 in the card and says so', () => {
    const entries = Array.from({ length: 150 }, (_, i) => ({ name: `f${i}`, is_dir: i < 3 }));
    render(<DirListPane meta={{ entries, total: 150, dirCount: 3 }} limit={60} />);
    expect(screen.getByTestId('dir-pane').querySelectorAll('li')).toHaveLength(60);
    expect(screen.getByTestId('dir-summary').textContent).toBe('150 items in total · 3 folders · showing the first 60');
  });
});

describe('tool cards', () => {
  test('a cancelled call reads Cancelled without danger; a failed call shows its error in the header', () => {
    const { container, rerender } = render(
      <ToolCard
        data={{
          name: 'run_shell',
          status: 'failed',
          error: 'stopped',
          meta: { cancelled: true },
          args: { command: 'x' },
        }}
        turnLive={false}
      />,
    );
    expect(screen.getByTestId('tool-cancelled').textContent).toContain('Cancelled');
    expect(container.querySelector('[data-tool-tone]')).toBeNull();
    rerender(
      <ToolCard
        data={{ name: 'run_shell', status: 'failed', error: 'boom   went\nthe  command', args: { command: 'x' } }}
        turnLive={false}
      />,
    );
    expect(container.querySelector('[data-tool-tone="danger"] .qv-tool-detail')?.textContent).toBe(
      'boom went the command',
    );
  });

  test("an edit's card shows the language server's verdict under its diff, not as metadata rows", () => {
    const { container } = render(
      <ToolCard
        data={{
          name: 'edit',
          status: 'done',
          args: { path: 'broken.c', old_string: 'return 0;', new_string: 'return first;' },
          resultText: 'Edited broken.c\n\n[c reported 1 diagnostic(s) (line:col, 1-based)]\n1:25 error: undeclared',
          meta: {
            path: 'broken.c',
            preview: 'int main(void) { return first; }',
            diagnostics: 'found',
            diagnosticsServer: 'c',
            diagnosticsCount: 1,
            diagnosticsText: '1:25 error: undeclared',
          },
        }}
        turnLive={false}
      />,
    );
    fireEvent.click(container.querySelector('.qv-tool-head')!);
    const shown = screen.getByTestId('file-diagnostics');
    expect(shown.textContent).toBe('c reported 1 diagnostic1:25 error: undeclared');
    expect(screen.getByTestId('tool-meta').textContent).not.toContain('1:25 error');
  });

  test.each(['grep', 'memory_search', 'generate_image'])("a %s card's title is the tool's title", (name) => {
    render(<ToolCard data={{ name, status: 'done', args: {} }} turnLive={false} />);
    expect(screen.getByTestId('tool-verb').textContent).toBe(toolTitle(name));
    expect(toolTitle(name)).not.toBe(name);
  });

  test('a running shell call shows its live output; once it has answered only the answer is shown', () => {
    const running = { name: 'run_shell', status: 'running' as const, args: { command: 'make' } };
    const { rerender } = render(
      <ToolCard data={{ ...running, meta: { liveOutput: 'compiling a.c\n\u001b[1mlinking\u001b[0m' } }} turnLive />,
    );
    expect(screen.getByTestId('tool-live-output').textContent).toBe('compiling a.c\nlinking');
    expect(screen.queryByTestId('tool-meta')).toBeNull();
    rerender(
      <ToolCard
        data={{ ...running, status: 'done', meta: { liveOutput: 'stale', stdout: 'built\n', exitCode: 0 } }}
        turnLive
      />,
    );
    expect(screen.queryByTestId('tool-live-output')).toBeNull();
    fireEvent.click(screen.getByTestId('tool-verb'));
    expect(screen.getByTestId('shell-stdout').textContent).toContain('built');
    expect(screen.getByTestId('tool-detail').textContent).not.toContain('stale');
  });

  test.each([
    [
      'the transcript record a run keeps',
      { content: 'Looking.\n\n<think>\n\nhmm\n\n</think>\n\nReading the parser now\nsecond line', tools: [] },
      'Reading the parser now',
    ],
    [
      'a marker after the last words',
      { content: 'Checking tests\n\n<tool_use id="c1" name="grep"/>', tools: [] },
      'Checking tests',
    ],
    ['a plain text narration, cut at 80', `Intro\n\n${'x'.repeat(90)}`, `${'x'.repeat(80)}…`],
  ])('a running task card shows the current step from %s', (_case, subTranscript, step) => {
    render(
      <ToolCard
        data={{ name: 'task', status: 'running', args: { description: 'scan' }, meta: { subTranscript } }}
        turnLive
      />,
    );
    expect(screen.getByTestId('subagent-current-step').textContent).toBe(step);
  });

  test('a background task keeps running with its elapsed time after the turn ended', () => {
    render(
      <ToolCard
        data={{
          name: 'task',
          status: 'running',
          args: { description: 'scan' },
          meta: { background: 'running' },
          startedAt: Date.now() - 5000,
        }}
        turnLive={false}
      />,
    );
    expect(screen.getByTestId('tool-running').textContent).toContain('5s');
    expect(screen.queryByTestId('tool-stalled')).toBeNull();
  });

  test.each([
    [3, '1/4 succeeded'],
    [2, null],
  ])('a group of four with %i failures', (failures, text) => {
    const members = [0, 1, 2, 3].map((i) => ({
      index: i,
      marker: { id: `c${i}`, name: 'read_file' },
      live: entry(`c${i}`, i < failures ? { status: 'failed' } : {}),
    }));
    render(<ToolGroupCard members={members} turnLive={false} growing={false} />);
    if (text) expect(screen.getByTestId('tool-group-failures').textContent).toBe(text);
    else expect(screen.getByTestId('tool-group-ok')).toBeTruthy();
  });

  test.each([
    { paths: ['a.ts', 'b.ts', 'a.ts', 'b.ts'], verb: 'Read file 4 times', detail: 'a.ts, b.ts' },
    { paths: ['a.ts', 'b.ts', 'c.ts'], verb: 'Read 3 files', detail: 'a.ts, b.ts, c.ts' },
    { paths: ['src/a.ts', 'lib/a.ts'], verb: 'Read file 2 times', detail: 'a.ts' },
    {
      paths: ['/w/.quorvik/skills/pdf/SKILL.md', '/w/.quorvik/skills/pdf/references/forms.md'],
      verb: 'Consult 2 skill documents',
      detail: null,
    },
    { paths: ['/w/.quorvik/skills/pdf/SKILL.md', 'notes.md'], verb: 'Read 2 files', detail: null },
  ])('a read_file group of $paths reads "$verb"', ({ paths, verb, detail }) => {
    const members = paths.map((path, i) => ({
      index: i,
      marker: { id: `c${i}`, name: 'read_file' },
      live: entry(`c${i}`, { args: { path } }),
    }));
    render(<ToolGroupCard members={members} turnLive={false} growing={false} />);
    expect(screen.getByTestId('tool-group-verb').textContent).toBe(verb);
    if (detail !== null) expect(screen.getByTestId('tool-group-detail-line').textContent).toBe(detail);
  });
});

describe('omitted tool details', () => {
  const slimmed: ToolCallView = { name: 'read_file', status: 'done', toolId: 't1', omitted: ['resultText'] };

  /** A card whose data the loader replaces, as the chat store does when the detail arrives. */
  function LoadedCard({ loader }: { loader: (toolId: string, set: (data: ToolCallView) => void) => Promise<void> }) {
    const [data, setData] = useState<ToolCallView>(slimmed);
    const value: ToolDetailLoader = { load: (toolId) => loader(toolId, setData) };
    return (
      <ToolDetailLoaderContext.Provider value={value}>
        <ToolCard data={data} turnLive={false} />
        <button type="button" data-testid="new-copy" onClick={() => setData({ ...slimmed, omitted: ['args'] })} />
      </ToolDetailLoaderContext.Provider>
    );
  }
  const head = () => screen.getByTestId('tool-card').querySelector('.qv-tool-head')!;

  test('a card with nothing but omitted fields opens only where a loader exists', () => {
    const { unmount } = render(<ToolCard data={slimmed} turnLive={false} />);
    expect(head().getAttribute('aria-expanded')).toBeNull();
    unmount();
    render(<LoadedCard loader={() => new Promise(() => undefined)} />);
    expect(head().getAttribute('aria-expanded')).toBe('false');
  });

  test('opening loads the fields once, shows the loading text meanwhile, and again for a new omitted list', async () => {
    const asked: string[] = [];
    let finish: () => void = () => undefined;
    render(
      <LoadedCard
        loader={(toolId, set) => {
          asked.push(toolId);
          return new Promise<void>((resolve) => {
            finish = () => {
              set({ ...slimmed, omitted: undefined, resultText: 'the whole output' });
              resolve();
            };
          });
        }}
      />,
    );
    fireEvent.click(head());
    expect(asked).toEqual(['t1']);
    expect(screen.getByTestId('tool-detail-loading').textContent).toBe('Loading details from the other computer…');
    await act(async () => finish());
    expect(screen.queryByTestId('tool-detail-loading')).toBeNull();
    expect(screen.getByTestId('tool-detail').textContent).toContain('the whole output');
    fireEvent.click(head());
    fireEvent.click(head());
    expect(asked).toEqual(['t1']);

    fireEvent.click(screen.getByTestId('new-copy'));
    expect(asked).toEqual(['t1', 't1']);
    expect(screen.getByTestId('tool-detail-loading')).toBeTruthy();
  });

  test('a load that fails ends the loading text and is not repeated on reopening', async () => {
    const asked: string[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    render(
      <LoadedCard
        loader={async (toolId) => {
          asked.push(toolId);
          throw new Error('link down');
        }}
      />,
    );
    await act(async () => fireEvent.click(head()));
    expect(screen.queryByTestId('tool-detail-loading')).toBeNull();
    fireEvent.click(head());
    fireEvent.click(head());
    expect(asked).toEqual(['t1']);
    warn.mockRestore();
  });
});

describe('turn events', () => {
  const process: DraftProcess = { turnEvents: [] };
  test.each([
    [
      { kind: 'compaction', id: 'c', status: 'running', trigger: 'manual', at: 1, step: 1 },
      false,
      'Compaction stopped',
      'stopped',
    ],
    [
      {
        kind: 'compaction',
        id: 'c',
        status: 'done',
        trigger: 'reactive',
        level: 30000,
        threshold: 120000,
        at: 1,
        step: 1,
      },
      false,
      'Context overflowed, compacted automatically · 75% left',
      'done',
    ],
    [
      { kind: 'compaction', id: 'c', status: 'failed', trigger: 'manual', error: 'nope', at: 1, step: 1 },
      false,
      'Context compaction failed',
      'failed',
    ],
  ])('compaction %#', (event, live, label, status) => {
    render(<TurnEventRow event={event as unknown as TurnEvent} process={process} live={live} />);
    const row = screen.getByTestId('turn-compaction');
    expect(row.getAttribute('data-compact-status')).toBe(status);
    expect(row.textContent).toContain(label);
  });

  test('a model switch and a subagent report', () => {
    render(
      <TurnEventRow
        event={{
          kind: 'model_switch',
          id: 'm',
          from: { model: 'a' },
          to: { model: 'b', effort: 'high' },
          status: 'done',
          at: 1,
          step: 1,
        }}
        process={process}
        live
      />,
    );
    expect(screen.getByTestId('turn-model-switch').textContent).toContain('Switched to b · High');
    render(
      <TurnEventRow
        event={{
          kind: 'subagent_report',
          id: 'r',
          agentId: 'x',
          description: 'scan',
          ok: false,
          steps: 1,
          toolCalls: 3,
          elapsedMs: 65_000,
          at: 1,
          step: 1,
        }}
        process={process}
        live
      />,
    );
    expect(screen.getByTestId('turn-report').textContent).toBe(
      'Subagent “scan” did not finish · 1 step · 3 tool calls · 1m05s',
    );
  });
});

describe('paths in tool cards', () => {
  test.each([
    ['a file a tool read', 'read_file', 'src/app.ts', 'app.ts'],
    ['a folder a tool listed', 'list_dir', 'src/lib', 'lib/'],
  ])('%s opens the file link card on a right click, without toggling the tool card', (_name, tool, path, heading) => {
    render(
      <MarkdownEnvContext.Provider value={{ workspacePath: '/ws' }}>
        <ToolCard data={{ name: tool, status: 'done', args: { path }, meta: { path } }} turnLive={false} />
      </MarkdownEnvContext.Provider>,
    );
    const head = screen.getByTestId('tool-card').querySelector('.qv-tool-head')!;
    const expanded = head.getAttribute('aria-expanded');
    fireEvent.contextMenu(head.querySelector('.qv-tool-detail')!);
    const card = screen.getByTestId('file-link-card');
    expect(within(card).getByText(heading)).toBeTruthy();
    fireEvent.click(within(card).getByTestId('file-link-copy-path'));
    expect(head.getAttribute('aria-expanded')).toBe(expanded);
  });

  test('without a workspace the path is plain text', () => {
    render(<ToolCard data={{ name: 'read_file', status: 'done', args: { path: 'a.ts' } }} turnLive={false} />);
    fireEvent.contextMenu(screen.getByTestId('tool-card').querySelector('.qv-tool-detail')!);
    expect(screen.queryByTestId('file-link-card')).toBeNull();
  });
});

describe('a note sent while running', () => {
  const note: TurnEvent = { kind: 'note', id: 'n', text: '[gh] look at the issue', at: 1, step: 1 };
  test('starts with the chip the chat view draws for its lead, then the rest', () => {
    const lead = (text: string) =>
      text.startsWith('[gh] ') ? (
        <>
          <span data-testid="lead-chip">gh</span>
          {text.slice(5)}
        </>
      ) : null;
    render(
      <NoteLeadContext.Provider value={lead}>
        <TurnEventRow event={note} process={{} as DraftProcess} live />
      </NoteLeadContext.Provider>,
    );
    const bubble = screen.getByTestId('turn-note').querySelector('.qv-bubble')!;
    expect(within(bubble as HTMLElement).getByTestId('lead-chip').textContent).toBe('gh');
    expect(bubble.textContent).toBe('ghlook at the issue');
  });

  test('without a lead the text stands alone', () => {
    render(
      <NoteLeadContext.Provider value={() => null}>
        <TurnEventRow event={{ ...note, text: 'plain words' }} process={{} as DraftProcess} live />
      </NoteLeadContext.Provider>,
    );
    expect(screen.getByTestId('turn-note').querySelector('.qv-bubble')!.textContent).toBe('plain words');
  });
});

describe('subagent report', () => {
  const report = (extra: Partial<Extract<TurnEvent, { kind: 'subagent_report' }>> = {}): TurnEvent => ({
    kind: 'subagent_report',
    id: 'r',
    agentId: 'a1',
    description: 'scan',
    ok: true,
    steps: 2,
    toolCalls: 1,
    elapsedMs: 4_000,
    at: 1,
    step: 1,
    ...extra,
  });
  const task = (id: string, agent: string, transcript: boolean): ToolCallEntry =>
    entry(id, {
      name: 'task',
      args: { description: 'scan' },
      meta: {
        subagentId: agent,
        ...(transcript ? { subTranscript: { content: `narration of ${id}`, tools: [] } } : {}),
      },
    });
  const Sheet = ({ open, transcript }: { open: boolean; transcript: { content: string } }) =>
    open ? <div data-testid="sheet">{transcript.content}</div> : null;

  test.each([
    ['its own call', { toolId: 't1' }, [task('t1', 'a1', true), task('t2', 'a1', true)], 'narration of t1'],
    ['the newest call of the same subagent', {}, [task('t1', 'a1', true), task('t2', 'a1', true)], 'narration of t2'],
    [
      'that subagent, when its own call has none',
      { toolId: 't3' },
      [task('t1', 'a1', true), task('t3', 'a1', false)],
      'narration of t1',
    ],
    ['nothing of another subagent', {}, [task('t1', 'b2', true)], null],
  ])('"View full transcript" opens %s', (_name, extra, tools, shown) => {
    render(
      <TranscriptSheetContext.Provider value={Sheet as never}>
        <TurnEventRow event={report(extra)} process={{ agentTools: tools } as DraftProcess} live={false} />
      </TranscriptSheetContext.Provider>,
    );
    const link = screen.queryByTestId('turn-report-transcript');
    if (shown === null) {
      expect(link).toBeNull();
      expect(screen.getByTestId('turn-report').textContent).toBe(
        'Subagent “scan” finished · 2 steps · 1 tool call · 4s',
      );
      return;
    }
    expect(link!.textContent).toBe('View full transcript');
    fireEvent.click(link!);
    expect(screen.getByTestId('sheet').textContent).toBe(shown);
  });
});

describe('QuestionPrompt', () => {
  test('27 options are marked A … Z, AA and the Other option gets AB', () => {
    const options = Array.from({ length: 27 }, (_, i) => ({ label: `o${i}` }));
    render(
      <QuestionPrompt
        questions={[{ question: 'Pick', options, multiSelect: false }]}
        onSubmit={() => undefined}
        onSkip={() => undefined}
      />,
    );
    expect(screen.getByTestId('question-option-marker-25').textContent).toBe('Z');
    expect(screen.getByTestId('question-option-marker-26').textContent).toBe('AA');
    expect(screen.getByTestId('question-option-marker-27').textContent).toBe('AB');
    expect(optionMarker(701)).toBe('ZZ');
  });

  test('choosing Other without typing answers with its label; two steps then submit', () => {
    const onSubmit = vi.fn();
    const questions = [
      { question: 'One', options: [{ label: 'a' }, { label: 'b' }], multiSelect: false },
      { question: 'Two', options: [{ label: 'x' }, { label: 'y' }], multiSelect: true },
    ];
    render(<QuestionPrompt questions={questions} onSubmit={onSubmit} onSkip={() => undefined} />);
    const prompt = screen.getByTestId('question-prompt');
    fireEvent.click(within(prompt).getByRole('radio', { name: 'C. Other (write your own)' }));
    fireEvent.click(prompt.querySelector('[data-question-primary]')!);
    expect(screen.getByTestId('question-step').textContent).toBe('2/2');
    fireEvent.click(within(prompt).getByRole('checkbox', { name: 'A. x' }));
    fireEvent.click(within(prompt).getByRole('checkbox', { name: 'B. y' }));
    fireEvent.click(prompt.querySelector('[data-question-primary]')!);
    expect(onSubmit).toHaveBeenCalledWith([['Other (write your own)'], ['x', 'y']]);
  });
});

describe('SearchStatusCard', () => {
  test('nothing when search is off; a failed search reads as a failed search card', async () => {
    const { SearchStatusCard } = await import('./ToolCard');
    const { container, rerender } = render(<SearchStatusCard process={{ searchStatus: 'off' }} streaming={false} />);
    expect(container.textContent).toBe('');
    rerender(<SearchStatusCard process={{ searchStatus: 'failed', query: 'weather' }} streaming={false} />);
    const card = screen.getByTestId('tool-card');
    expect(card.getAttribute('data-tool-status')).toBe('failed');
    expect(card.querySelector('.qv-tool-detail')?.textContent).toBe('Search failed; answered without web results');
  });
});

describe('sub-runs and secrets', () => {
  test('a task call with 55 steps and 10 omitted lists the last 40 and reports 25 earlier ones', async () => {
    const { SubRunCard } = await import('./panes');
    const subRun = Array.from({ length: 55 }, (_, i) => ({
      name: 'read_file',
      arg: `f${i}.ts`,
      status: 'done',
      ms: 10,
    }));
    render(<SubRunCard meta={{ subRun, subRunOmitted: 10 }} running={false} />);
    expect(screen.getByTestId('subrun').querySelectorAll('li')).toHaveLength(40);
    expect(screen.getByTestId('subrun-earlier').textContent).toBe('25 earlier steps are in the full transcript');
    expect(screen.getByText('Subagent process (65 steps)')).toBeTruthy();
  });

  test('a created key is masked until shown', async () => {
    const { SecretPane } = await import('./panes');
    render(<SecretPane secret="sk-abcdef123456wxyz" />);
    expect(screen.getByTestId('secret-value').textContent).toBe('sk-…wxyz');
    fireEvent.click(screen.getByRole('button', { name: 'Show' }));
    expect(screen.getByTestId('secret-value').textContent).toBe('sk-abcdef123456wxyz');
  });
});

describe('AgentSegments', () => {
  test('a pending write shows its live preview and keeps its card when the call marker arrives', async () => {
    const { AgentSegments } = await import('./AgentSegments');
    const { parseTurnSegments } = await import('./timeline');
    const pendingProcess: DraftProcess = {
      agentTools: [],
      pendingTools: [
        { index: 0, id: 'w1', name: 'write_file', argsText: '{"path":"a.md","content":"# T\\nline one\\nline' },
      ],
    };
    const first = parseTurnSegments('Writing it.');
    const { container, rerender } = render(
      <AgentSegments
        segments={first.segments}
        process={pendingProcess}
        streaming
        lastTextIndex={first.lastTextIndex}
      />,
    );
    const card = container.querySelector('[data-tool-id="w1"]')!;
    expect(card.hasAttribute('data-tool-live')).toBe(true);
    expect(screen.getByTestId('tool-live-write').textContent).toContain('line one');
    // The split point is the end while a write is pending: no caret on the text.
    expect(container.querySelector('.stream-caret')).toBeNull();
    const next = parseTurnSegments('Writing it.<tool_use id="w1" name="write_file" arg="a.md"/>');
    const running: DraftProcess = {
      agentTools: [
        { step: 1, id: 'w1', name: 'write_file', args: { path: 'a.md' }, status: 'running', startedAt: Date.now() },
      ],
      pendingTools: [],
    };
    rerender(<AgentSegments segments={next.segments} process={running} streaming lastTextIndex={next.lastTextIndex} />);
    expect(container.querySelector('[data-tool-id="w1"]')).toBe(card);
    expect(card.hasAttribute('data-tool-live')).toBe(false);
  });

  test('two markers with the same id: only the first is keyed by it', async () => {
    const { AgentSegments } = await import('./AgentSegments');
    const { parseTurnSegments } = await import('./timeline');
    const parsed = parseTurnSegments(
      '<tool_use id="x" name="run_shell" arg="a"/>mid<tool_use id="x" name="run_shell" arg="b"/>',
    );
    const process: DraftProcess = {
      agentTools: [{ step: 1, id: 'x', name: 'run_shell', args: { command: 'a' }, status: 'done' }],
    };
    const { container } = render(
      <AgentSegments
        segments={parsed.segments}
        process={process}
        streaming={false}
        lastTextIndex={parsed.lastTextIndex}
      />,
    );
    const cards = [...container.querySelectorAll('[data-testid="tool-card"]')];
    expect(cards.map((c) => [c.getAttribute('data-tool-id'), c.getAttribute('data-tool-status')])).toEqual([
      ['x', 'done'],
      [null, 'done'],
    ]);
  });
});

describe('thinking, activity and status', () => {
  test('the thinking header: active, finished and timed; the tail is the last line', async () => {
    const { ThinkingBlock, clipTail } = await import('./ThinkingBlock');
    const { container, rerender } = render(<ThinkingBlock text={'first line\nnow **checking** files'} streaming />);
    expect(container.textContent).toContain('Thinking…');
    expect(screen.getByTestId('thinking-tail').textContent).toBe('now checking files');
    rerender(<ThinkingBlock text={'first line\nnow **checking** files'} streaming={false} durationMs={2345} />);
    expect(container.textContent).toContain('Thought for 2.3s');
    rerender(<ThinkingBlock text="" streaming={false} />);
    expect(container.textContent).toBe('');
    expect(clipTail('abcdefghij, klmnopqrst', 50, 100)).toBe('…qrst');
    // Leading punctuation of the kept end is dropped.
    expect(clipTail('abcdefghijklmnopq, rs', 50, 100)).toBe('…rs');
  });

  test('the activity line counts seconds and turns into the deep-reasoning text after a minute', async () => {
    vi.useFakeTimers();
    try {
      const { TurnActivityLine } = await import('./AgentSegments');
      const { act } = await import('@testing-library/react');
      render(<TurnActivityLine waitingBackground={0} />);
      const line = screen.getByTestId('turn-activity');
      act(() => vi.advanceTimersByTime(2000));
      expect(line.textContent).toBe('Thinking about the next step…');
      act(() => vi.advanceTimersByTime(1000));
      expect(line.textContent).toBe('Thinking about the next step… 3s');
      act(() => vi.advanceTimersByTime(122_000));
      expect(line.textContent).toBe(
        'Thinking about the next step… (deep reasoning, still waiting for the model) 2m05s',
      );
    } finally {
      vi.useRealTimers();
    }
  });

  test('the status line: plan chip, model change with effort, and the step budget warning', async () => {
    const { AgentStatusLine } = await import('./AgentStatusLine');
    const todos = {
      todos: [
        { id: 'a', content: 'A', status: 'completed' },
        { id: 'b', content: 'B', status: 'in_progress' },
        { id: 'c', content: 'C', status: 'cancelled' },
        { id: 'd', content: 'D', status: 'pending' },
      ],
    };
    const process: DraftProcess = {
      agentStatus: 'running',
      agentStep: 36,
      agentMaxSteps: 50,
      agentTools: [{ step: 1, id: 't', name: 'todo_write', args: {}, status: 'done', meta: todos }],
      modelRuns: [
        { model: 'small', fromStep: 0 },
        { model: 'big', effort: 'xhigh', fromStep: 3 },
      ],
    };
    render(
      <AgentStatusLine process={process} streaming answerStarted={false} thinkingActive={false} stopped={false} />,
    );
    expect(screen.getByTestId('plan-chip').textContent).toBe('Plan 1/3 ×1');
    expect(screen.getByTestId('agent-status-model').textContent).toBe('small → big · Very high');
    expect(screen.getByTestId('agent-status').textContent).toContain('36/50 steps');
    expect(screen.getByTestId('agent-status-headline').textContent).toBe('Researching · 1 tool call made');
  });
});

describe('Open visual on a visualize card', () => {
  test('only a finished call with a tool id offers it, in the head and in the body', async () => {
    const { VisualSessionContext } = await import('../workbench/visual/OpenVisualButton');
    const { visualState } = await import('../workbench/visual/visualState');
    visualState.setState(visualState.getInitialState(), true);
    const card = (status: 'done' | 'running', toolId?: string) => (
      <VisualSessionContext.Provider value="s1">
        <ToolCard
          data={{ name: 'visualize', status, args: { title: 'Plan' }, ...(toolId ? { toolId } : {}) }}
          turnLive={false}
        />
      </VisualSessionContext.Provider>
    );
    const view = render(card('running', 'v1'));
    expect(screen.queryByTestId('tool-open-visual')).toBeNull();
    view.rerender(card('done'));
    expect(screen.queryByTestId('tool-open-visual')).toBeNull();
    view.rerender(card('done', 'v1'));
    const head = screen.getByTestId('tool-card').querySelector('.qv-tool-head')!;
    fireEvent.click(screen.getByTestId('tool-open-visual'));
    expect(head.getAttribute('aria-expanded')).not.toBe('true');
    expect(visualState.getState().selected.s1).toBe('v1');
    fireEvent.click(head);
    expect(screen.getByTestId('tool-body-open-visual')).toBeTruthy();
  });
});
