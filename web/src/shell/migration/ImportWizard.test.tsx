import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type {
  ImportCandidate,
  ImportScan,
  ImportService,
  ImportSummary,
  ProbeRow,
} from '../../migration/importService';
import { dismissAllToasts } from '../../core/testing/toasts';
import { currentToasts } from '../../core/toast';
import { ImportWizard } from './ImportWizard';

afterEach(() => {
  cleanup();
  dismissAllToasts();
});

const candidate = (originId: string, extra: Partial<ImportCandidate> = {}): ImportCandidate => ({
  origin: 'codex',
  originId,
  title: `Session ${originId}`,
  updatedAt: Date.now() - 3_600_000,
  size: 3,
  imported: false,
  ...extra,
});

const summary = (extra: Partial<ImportSummary> = {}): ImportSummary => ({
  imported: 2,
  skipped: 0,
  failed: [],
  workspacesCreated: 1,
  turns: 6,
  tools: 0,
  unbound: 0,
  notes: [],
  notedConversations: 0,
  ...extra,
});

function fakeService(parts: {
  probe?: ProbeRow[];
  scan?: ImportScan | Error;
  importCandidates?: ImportService['importCandidates'];
}): ImportService {
  return {
    probeSources: vi.fn(async () => parts.probe ?? []),
    scanSource: vi.fn(async () => {
      if (parts.scan instanceof Error) throw parts.scan;
      return parts.scan ?? { candidates: [], truncated: 0, problems: [] };
    }),
    importCandidates: parts.importCandidates ?? vi.fn(async () => summary()),
  };
}

const installed: ProbeRow[] = [
  { kind: 'codex', installed: true, root: '/home/u/.codex', sessions: 3 },
  { kind: 'claude-code', installed: true, root: '/home/u/.claude', sessions: 0 },
  { kind: 'cursor', installed: false, sessions: 0 },
  { kind: 'workbuddy', installed: true, sessions: 0, note: 'UNAVAILABLE: locked' },
  { kind: 'zcode', installed: false, sessions: 0 },
];

describe('import wizard', () => {
  test('the sources step lists what is installed; nothing installed offers only "Got it"', async () => {
    const onClose = vi.fn();
    const { unmount } = render(<ImportWizard open service={fakeService({ probe: installed })} onClose={onClose} />);
    expect(screen.getByTestId('import-probing')).toBeTruthy();
    await screen.findByTestId('import-source-codex');
    expect(screen.getByTestId('import-source-codex').textContent).toContain('Up to 3 sessions · /home/u/.codex');
    expect((screen.getByTestId('import-source-claude-code') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('import-source-workbuddy').textContent).toContain('UNAVAILABLE: locked');
    expect(screen.getByText('Not installed: Cursor, ZCode')).toBeTruthy();
    unmount();

    render(
      <ImportWizard
        open
        service={fakeService({ probe: installed.map((r) => ({ ...r, installed: false })) })}
        onClose={onClose}
      />,
    );
    await screen.findByTestId('import-none-found');
    fireEvent.click(screen.getByText('Got it'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('choosing a source selects what is new; the import runs, cannot be closed, and reports', async () => {
    let finish: (value: ImportSummary) => void = () => undefined;
    const importCandidates = vi.fn(
      (
        _origin,
        chosen: ImportCandidate[],
        options?: { onProgress?: (p: { done: number; total: number; label?: string }) => void },
      ) => {
        options?.onProgress?.({ done: 1, total: chosen.length, label: chosen[1]?.title });
        return new Promise<ImportSummary>((resolve) => (finish = resolve));
      },
    );
    const scan: ImportScan = {
      candidates: [
        candidate('a', { group: '/w/app' }),
        candidate('b', { group: '/w/app' }),
        candidate('c', { imported: true }),
        candidate('d', { group: '/w/lib' }),
      ],
      truncated: 7,
      problems: ['/x.jsonl is too large (40 MB), skipped'],
    };
    const onClose = vi.fn();
    render(<ImportWizard open service={fakeService({ probe: installed, scan, importCandidates })} onClose={onClose} />);
    fireEvent.click(await screen.findByTestId('import-source-codex'));
    await screen.findByTestId('import-header');
    expect(screen.getByTestId('import-header').textContent).toBe(
      '4 sessions total · 1 already imported (skipped) · showing only the most recent 4',
    );
    expect(
      screen.getByText(
        '1 file could not be read (usually too large) and was skipped: /x.jsonl is too large (40 MB), skipped',
      ),
    ).toBeTruthy();
    expect((screen.getByTestId('import-candidate-c').querySelector('input') as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByTestId('import-start').textContent).toBe('Import 3 sessions');
    // The largest group comes first.
    const groups = [...document.querySelectorAll('[role="tree"] > div > label:first-child')].map((l) => l.textContent);
    expect(groups[0]).toContain('/w/app');

    fireEvent.click(screen.getByText('Deselect all'));
    expect((screen.getByTestId('import-start') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId('import-candidate-a').querySelector('input')!);
    fireEvent.click(screen.getByTestId('import-candidate-d').querySelector('input')!);
    fireEvent.click(screen.getByTestId('import-create-workspaces'));
    fireEvent.click(screen.getByTestId('import-start'));

    await screen.findByTestId('import-running');
    expect(importCandidates).toHaveBeenCalledWith(
      'codex',
      [scan.candidates[0], scan.candidates[3]],
      expect.objectContaining({ createWorkspaces: false }),
    );
    expect(screen.getByTestId('import-running').textContent).toContain('1/2');
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.fixed.inset-0')!);
    expect(onClose).not.toHaveBeenCalled();

    await act(async () =>
      finish(
        summary({
          imported: 2,
          unbound: 2,
          unassignedWorkspace: 'Codex (unassigned)',
          notes: [{ text: 'Some lines were not valid JSON and were skipped', conversations: 2 }],
          notedConversations: 2,
          failed: [{ title: 'Session x', error: 'disk full' }],
        }),
      ),
    );
    await screen.findByTestId('import-done');
    expect(screen.getByTestId('import-done').querySelector('h3')?.textContent).toBe('Imported 2 sessions from Codex');
    expect(screen.getByTestId('import-done-message').textContent).toBe(
      '2 sessions matched no project (their source directory is not on this machine, usually a remote project or a deleted folder) and were placed in the "Codex (unassigned)" workspace.',
    );
    fireEvent.click(screen.getByText('1 item could not be fully migrated'));
    expect([...document.querySelectorAll('li')].map((li) => li.textContent)).toEqual([
      '2 sessions: Some lines were not valid JSON and were skipped',
    ]);
    expect(screen.getByText('Expand to see why')).toBeTruthy();
    fireEvent.click(screen.getByTestId('import-close'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('a failed scan says why and goes back to the sources', async () => {
    render(
      <ImportWizard
        open
        service={fakeService({ probe: installed, scan: new Error('list failed') })}
        onClose={() => undefined}
      />,
    );
    fireEvent.click(await screen.findByTestId('import-source-codex'));
    await screen.findByTestId('import-source-codex');
    await waitFor(() =>
      expect(currentToasts().map((toast) => [toast.tone, toast.title])).toEqual([['danger', 'list failed']]),
    );
  });

  test('opened for one source it scans at once', async () => {
    const service = fakeService({
      probe: installed,
      scan: { candidates: [candidate('a')], truncated: 0, problems: [] },
    });
    render(<ImportWizard open initialOrigin="codex" service={service} onClose={() => undefined} />);
    await screen.findByTestId('import-candidate-a');
    expect(service.scanSource).toHaveBeenCalledWith('codex', expect.any(Function));
    expect(screen.getByTestId('import-header').textContent).toBe('1 session total');
  });

  test('a long candidate list draws only the rows in view; a project header still selects all of its sessions', async () => {
    // jsdom lays nothing out: the list's viewport is 400 px high and every row 30 px.
    const height = vi.spyOn(Element.prototype, 'clientHeight', 'get').mockImplementation(function (this: Element) {
      return this.getAttribute('role') === 'tree' ? 400 : 30;
    });
    const width = vi.spyOn(Element.prototype, 'clientWidth', 'get').mockReturnValue(500);
    try {
      const candidates = Array.from({ length: 2000 }, (_, i) => candidate(`s${i}`, { group: `/w/p${i % 4}` }));
      const service = fakeService({ probe: installed, scan: { candidates, truncated: 0, problems: [] } });
      render(<ImportWizard open initialOrigin="codex" service={service} onClose={() => undefined} />);
      await screen.findByTestId('import-header');
      expect(screen.getByTestId('import-start').textContent).toBe('Import 2000 sessions');
      const list = await screen.findByTestId('session-virtual-list');
      await vi.waitFor(() =>
        expect(list.querySelectorAll('[data-testid^="import-candidate-"]').length).toBeGreaterThan(5),
      );
      expect(list.querySelectorAll('[data-testid^="import-candidate-"]').length).toBeLessThan(60);
      // The whole list keeps its height: 4 headers and 2,000 sessions of 1.875 rem.
      expect(parseInt(list.style.height, 10)).toBe(2004 * 30);

      fireEvent.click(screen.getByText('Deselect all'));
      const header = [...list.querySelectorAll('label')].find((l) => l.textContent?.includes('/w/p0'))!;
      fireEvent.click(header.querySelector('input')!);
      expect(screen.getByTestId('import-start').textContent).toBe('Import 500 sessions');
    } finally {
      height.mockRestore();
      width.mockRestore();
    }
  });
});
