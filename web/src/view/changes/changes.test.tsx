import { act, fireEvent, render, screen } from '@testing-library/react';
import type { ToolCallEntry } from '../../agent/turn';
import { captureSkipReason, captureTurn, FULL_TURN } from '../testing/captureTurn';
import { aggregateSessionTools, artifactsNotChanged, formatChangeSize, type AggregateMessage } from './aggregate';
import { ChangedFilesTree, ConfirmButton, changedTreeRows } from './ChangedFilesTree';

const call = (id: string, name: string, extra: Partial<ToolCallEntry> = {}): ToolCallEntry => ({
  step: 1,
  id,
  name,
  args: {},
  status: 'done',
  ...extra,
});

describe('aggregateSessionTools', () => {
  test('two edits of one file in two messages; a multi-edit call over three files; a queued call counts nothing', () => {
    const messages: AggregateMessage[] = [
      {
        key: 'm1',
        timestamp: 100,
        status: 'done',
        process: {
          agentTools: [call('e1', 'edit', { args: { path: 'a.ts' }, ms: 5, meta: { relPath: 'a.ts', bytes: 10 } })],
        },
      },
      {
        key: 'm2',
        timestamp: 200,
        status: 'done',
        process: {
          agentTools: [
            call('e2', 'edit', { args: { path: 'a.ts' }, ms: 7, startedAt: 300, meta: { relPath: 'a.ts', bytes: 12 } }),
            call('p', 'apply_patch', {
              ms: 1,
              startedAt: 250,
              meta: { edits: [{ path: 'x.ts' }, { path: 'y.ts' }, { relPath: 'z.ts' }] },
            }),
            call('q', 'run_shell', { queued: true, ms: 1000, args: { command: 'ls' } }),
          ],
        },
      },
    ];
    const aggregate = aggregateSessionTools(messages);
    const a = aggregate.files.find((f) => f.path === 'a.ts')!;
    expect(a).toMatchObject({ touchCount: 2, lastAt: 300, bytes: 12 });
    expect(aggregate.files.filter((f) => f.path !== 'a.ts').flatMap((f) => f.touches.map((t) => t.toolId))).toEqual([
      'p#0',
      'p#1',
      'p#2',
    ]);
    expect(aggregate.files[0]!.path).toBe('a.ts');
    expect(aggregate.stats).toMatchObject({ files: 4, fileTouches: 5, commands: 0, totalMs: 13 });
  });

  test('artifacts: the latest per path; one that is a changed file is left out of the list but counted', () => {
    const art = (path: string) => ({ path, filename: path, relPath: path, bytes: 1, kind: 'markdown' as const });
    const aggregate = aggregateSessionTools([
      {
        key: 'm',
        timestamp: 1,
        process: {
          artifacts: [art('out/report.md'), art('x.md'), art('out/report.md')],
          agentTools: [call('w', 'write_file', { meta: { relPath: 'report.md' } })],
        },
      },
    ]);
    expect(aggregate.stats.artifacts).toBe(3);
    expect(artifactsNotChanged(aggregate.artifacts, aggregate.files).map((a) => a.path)).toEqual(['x.md']);
  });

  test('helpers', () => {
    expect(formatChangeSize(1023)).toBe('1023 B');
    expect(formatChangeSize(2048)).toBe('2.0 KB');
  });
});

const reason = await captureSkipReason();
describe.skipIf(reason !== null)('the aggregate of a captured turn', () => {
  test('lists the edited and written files, the commands with their exit codes and the searches', async () => {
    const turn = await captureTurn(FULL_TURN);
    const aggregate = aggregateSessionTools([
      { key: 'msg', timestamp: 1, status: 'done', process: turn.final.process },
    ]);
    expect(aggregate.files.map((f) => [f.path, f.created]).sort()).toEqual([
      ['greet.txt', false],
      ['notes/new.md', true],
    ]);
    expect(aggregate.files.find((f) => f.path === 'greet.txt')!.touches[0]!.hunk).toMatchObject({
      before: 'hello wrld\nneedle here\n',
      after: 'hello world\nneedle here\n',
    });
    expect(aggregate.commands.map((c) => [c.command, c.exitCode])).toEqual([
      ['cat greet.txt', 0],
      ['ls missing-dir', 2],
    ]);
    expect(aggregate.searches.map((s) => [s.kind, s.query, s.matchCount])).toEqual([
      ['grep', 'needle', 1],
      ['glob', '**/*.txt', 2],
    ]);
    expect(aggregate.stats.running).toBe(false);
  }, 120_000);
});

describe('ChangedFilesTree', () => {
  test('a folder with one sub-folder and no files merges into one row', () => {
    const rows = changedTreeRows(
      [
        { path: 'src/a/b/x.ts', status: 'modified' },
        { path: 'src/a/b/y.ts', status: 'added' },
        { path: 'README.md', status: 'deleted' },
      ],
      new Set(),
    );
    expect(rows.map((r) => [r.kind, r.name, r.depth])).toEqual([
      ['folder', 'src/a/b', 0],
      ['file', 'x.ts', 1],
      ['file', 'y.ts', 1],
      ['file', 'README.md', 0],
    ]);
  });

  test('filtering expands every folder; clearing it restores the collapsed ones', () => {
    const files = [
      { path: 'src/x.ts', status: 'modified' },
      { path: 'lib/y.ts', status: 'untracked' },
    ];
    render(<ChangedFilesTree files={files} onSelect={() => undefined} />);
    fireEvent.click(screen.getByText('src', { exact: false }));
    expect(screen.queryByText('x.ts')).toBeNull();
    fireEvent.change(screen.getByLabelText('Filter files…'), { target: { value: 'X.T' } });
    expect(screen.getByText('x.ts')).toBeTruthy();
    expect(screen.queryByText('y.ts')).toBeNull();
    fireEvent.change(screen.getByLabelText('Filter files…'), { target: { value: '' } });
    expect(screen.queryByText('x.ts')).toBeNull();
    expect(screen.getAllByTestId('status-badge').map((b) => b.textContent)).toEqual(['U']);
    fireEvent.change(screen.getByLabelText('Filter files…'), { target: { value: 'nothing' } });
    expect(screen.getByText('No matching files')).toBeTruthy();
  });

  test('a confirm button left alone for eight seconds returns to its label', () => {
    vi.useFakeTimers();
    try {
      const onConfirm = vi.fn();
      render(<ConfirmButton label="Undo all" confirmLabel="Really?" onConfirm={onConfirm} testId="confirm" />);
      const button = screen.getByTestId('confirm');
      fireEvent.click(button);
      expect(button.textContent).toBe('Really?');
      act(() => vi.advanceTimersByTime(8000));
      expect(button.textContent).toBe('Undo all');
      fireEvent.click(button);
      fireEvent.click(button);
      expect(onConfirm).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});
