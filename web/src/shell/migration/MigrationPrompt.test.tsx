import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { WEB_CAPABILITIES } from '../../core/host/capabilities';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { uiStore } from '../../core/settings/uiStore';
import type { ImportService, ProbeRow } from '../../migration/importService';
import { importWizardStore } from '../../migration/importWizardStore';
import { type AccountServices, type AuthStatus } from '../services';
import {
  MigrationPrompt,
  PROMPT_DELAY_MS,
  promptConditionsHold,
  type ConversationIndex,
  type PromptConditions,
} from './MigrationPrompt';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

const rows: ProbeRow[] = [
  { kind: 'codex', installed: true, root: '/home/u/.codex', sessions: 12 },
  { kind: 'claude-code', installed: true, root: '/home/u/.claude', sessions: 0 },
  { kind: 'cursor', installed: false, sessions: 0 },
  { kind: 'workbuddy', installed: true, sessions: 1 },
  { kind: 'zcode', installed: false, sessions: 0 },
];

function fakeIndex(count = 0, ready = true) {
  const listeners = new Set<() => void>();
  let list: unknown[] = Array.from({ length: count }, (_, i) => ({ id: String(i) }));
  let loaded = ready;
  const index: ConversationIndex & { set(count: number, ready?: boolean): void } = {
    subscribe: (l) => (listeners.add(l), () => void listeners.delete(l)),
    snapshot: () => list,
    indexReady: () => loaded,
    set(n, r = true) {
      list = Array.from({ length: n }, (_, i) => ({ id: String(i) }));
      loaded = r;
      for (const l of listeners) l();
    },
  };
  return index;
}

function account(status: AuthStatus): AccountServices {
  return {
    status: () => status,
    user: () => null,
    subscribe: () => () => undefined,
    login: async () => undefined,
    loginWithToken: async () => undefined,
    logout: async () => undefined,
  };
}

let probe: ReturnType<typeof vi.fn>;

function install(probeRows: ProbeRow[] = rows, status: AuthStatus = 'authenticated') {
  probe = vi.fn(async () => probeRows);
  const imports: ImportService = {
    probeSources: probe as unknown as ImportService['probeSources'],
    scanSource: vi.fn(async () => ({ candidates: [], truncated: 0, problems: [] })),
    importCandidates: vi.fn(),
  } as unknown as ImportService;
  shellRoot.install({ account: account(status), imports });
}

async function elapse(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  // the probe's promise settles after the timer fired
  await act(async () => undefined);
}

beforeEach(() => {
  vi.useFakeTimers();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES, os: 'linux', family: 'desktop' } });
  uiStore.setState({ themeOnboarding: 'done', codexNudge: 'done', migrationPromptDismissed: false });
  importWizardStore.close();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  shellRoot.reset();
  capabilitiesStore.setState({ capabilities: { ...WEB_CAPABILITIES } });
});

describe('first-run import prompt', () => {
  const base: PromptConditions = {
    family: 'desktop',
    signedIn: true,
    themeOnboarding: 'done',
    codexNudge: 'done',
    dismissed: false,
    indexReady: true,
    conversations: 0,
  };
  test.each<[string, Partial<PromptConditions>, boolean]>([
    ['every condition holds', {}, true],
    ['the web page', { family: 'web' }, false],
    ['signed out', { signedIn: false }, false],
    ['appearance onboarding still new', { themeOnboarding: 'new' }, false],
    ['the codex offer still shown', { codexNudge: 'shown' }, false],
    ['dismissed for good', { dismissed: true }, false],
    ['the index still loading', { indexReady: false }, false],
    ['one conversation already here', { conversations: 1 }, false],
  ])('%s → %s', (_name, change, expected) => {
    expect(promptConditionsHold({ ...base, ...change })).toBe(expected);
  });

  test('probes once after the delay and lists only sources with sessions; Later closes for now', async () => {
    install();
    const index = fakeIndex();
    const { rerender } = render(<MigrationPrompt index={index} />, { wrapper: shellRoot.Wrapper });
    await elapse(PROMPT_DELAY_MS - 1);
    expect(probe).not.toHaveBeenCalled();
    await elapse(1);
    expect(probe).toHaveBeenCalledTimes(1);
    const dialog = screen.getByTestId('migration-prompt');
    expect(dialog.textContent).toContain('Bring your conversations over');
    expect(screen.getByTestId('migration-prompt-codex').textContent).toContain('Up to 12 sessions');
    expect(screen.getByTestId('migration-prompt-workbuddy').textContent).toContain('Up to 1 session');
    expect(screen.queryByTestId('migration-prompt-claude-code')).toBeNull();
    expect(screen.queryByTestId('migration-prompt-cursor')).toBeNull();

    fireEvent.click(screen.getByTestId('migration-prompt-later'));
    expect(screen.queryByTestId('migration-prompt')).toBeNull();
    expect(uiStore.getState().migrationPromptDismissed).toBe(false);
    rerender(<MigrationPrompt index={index} />);
    await elapse(PROMPT_DELAY_MS * 2);
    expect(probe).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['"Don\'t show again"', () => fireEvent.click(screen.getByTestId('migration-prompt-dismiss'))],
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['a click outside', () => fireEvent.mouseDown(screen.getByTestId('migration-prompt').parentElement as HTMLElement)],
  ])('%s dismisses the prompt for good', async (_name, dismiss) => {
    install();
    render(<MigrationPrompt index={fakeIndex()} />, { wrapper: shellRoot.Wrapper });
    await elapse(PROMPT_DELAY_MS);
    dismiss();
    expect(screen.queryByTestId('migration-prompt')).toBeNull();
    expect(uiStore.getState().migrationPromptDismissed).toBe(true);
  });

  test('"Choose what to import" closes the prompt and opens the wizard on its sources step', async () => {
    install();
    render(<MigrationPrompt index={fakeIndex()} />, { wrapper: shellRoot.Wrapper });
    await elapse(PROMPT_DELAY_MS);
    fireEvent.click(screen.getByTestId('migration-prompt-choose'));
    await act(async () => undefined);
    expect(screen.queryByTestId('migration-prompt')).toBeNull();
    expect(importWizardStore.snapshot()).toEqual({ open: true });
    expect(screen.getByTestId('import-wizard').textContent).toContain('Import from other clients');
    expect(uiStore.getState().migrationPromptDismissed).toBe(false);
  });

  test('conditions that stop holding before the delay cancel the probe; the index loading counts', async () => {
    install();
    const index = fakeIndex(0, false);
    render(<MigrationPrompt index={index} />, { wrapper: shellRoot.Wrapper });
    await elapse(PROMPT_DELAY_MS * 2);
    expect(probe).not.toHaveBeenCalled();

    act(() => index.set(0, true));
    await elapse(PROMPT_DELAY_MS / 2);
    act(() => index.set(3, true));
    await elapse(PROMPT_DELAY_MS * 2);
    expect(probe).not.toHaveBeenCalled();
  });

  test('no prompt when nothing has sessions, when signed out, or when dismissed earlier', async () => {
    install(rows.map((row) => ({ ...row, sessions: 0 })));
    const { unmount } = render(<MigrationPrompt index={fakeIndex()} />, { wrapper: shellRoot.Wrapper });
    await elapse(PROMPT_DELAY_MS);
    expect(probe).toHaveBeenCalledTimes(1);
    expect(screen.queryByTestId('migration-prompt')).toBeNull();
    unmount();

    install(rows, 'anonymous');
    render(<MigrationPrompt index={fakeIndex()} />, { wrapper: shellRoot.Wrapper });
    await elapse(PROMPT_DELAY_MS);
    expect(probe).not.toHaveBeenCalled();
    cleanup();

    install();
    uiStore.getState().dismissMigrationPrompt();
    render(<MigrationPrompt index={fakeIndex()} />, { wrapper: shellRoot.Wrapper });
    await elapse(PROMPT_DELAY_MS);
    expect(probe).not.toHaveBeenCalled();
  });
});
