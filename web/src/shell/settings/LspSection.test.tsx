import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { FakeShell } from '../../../test/fakeShell';
import { LspSection, type LspServerRow } from './LspSection';
import { LSP_TRUST_FILE, LspTrustStore } from './lspTrust';
import { shellTestRoot } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// The language-server section on a fake shell: the native listing answers by the `trusted` list it
// is sent, and the approvals live in the store plugin's document.

const FP = 'a'.repeat(64);

function row(over: Partial<LspServerRow>): LspServerRow {
  return {
    name: 'gopls',
    command: 'gopls',
    available: true,
    extensions: ['.go'],
    source: 'builtin',
    status: 'idle',
    restarts: 0,
    lastError: null,
    installHint: null,
    fingerprint: null,
    ...over,
  };
}

function workspaces(roots: string[] | null) {
  const doc = roots
    ? { workspaces: [{ id: 'w', name: 'proj', roots: roots.map((path) => ({ path })) }], currentId: 'w' }
    : { workspaces: [], currentId: '' };
  shellRoot.install({
    workspaces: { doc: () => doc, subscribe: () => () => undefined, load: async () => undefined } as never,
  });
}

/** A shell whose store document and listing are in memory; answers the trusted lists it saw. */
function shell(stored: unknown = undefined) {
  const saved: unknown[] = [];
  let value = stored;
  const fake = new FakeShell()
    .on('plugin:store|load', (args) => {
      expect(args.path).toBe(LSP_TRUST_FILE);
      return 7;
    })
    .on('plugin:store|get', () => [value, value !== undefined])
    .on('plugin:store|set', (args) => {
      value = args.value;
    })
    .on('plugin:store|save', () => {
      saved.push(value);
    })
    .on('lsp_servers', (args) => {
      const trusted = (args.trusted as string[] | undefined) ?? [];
      const c = row({
        name: 'c',
        command: 'clangd',
        extensions: ['.c'],
        source: 'config',
        fingerprint: FP,
        status: trusted.includes(FP) ? 'running' : 'needs_approval',
      });
      const root = String(args.workspace);
      if (root === '/broken') throw 'INTERNAL: listing failed';
      return [
        c,
        row({ available: false, installHint: 'go install golang.org/x/tools/gopls@latest' }),
        row({ name: 'pyright', command: 'pyright-langserver', status: 'crashed', lastError: 'UNAVAILABLE: boom' }),
        row({ name: 'typescript', status: 'running', restarts: 2 }),
      ];
    });
  return { fake, saved };
}

afterEach(() => {
  cleanup();
  shellRoot.reset();
});

describe('language servers section', () => {
  test('approve and revoke: saved to the device file, sent as trusted, shown at once', async () => {
    const { fake, saved } = shell();
    const store = new LspTrustStore();
    await store.load();
    workspaces(['/ws/']);
    render(<LspSection trust={store} />, { wrapper: shellRoot.Wrapper });
    expect(await screen.findByTestId('lsp-status-:c')).toHaveProperty('textContent', 'Waiting for approval');
    expect(fake.callsOf('lsp_servers')[0]!.args).toEqual({ workspace: '/ws', trusted: [] });

    fireEvent.click(screen.getByTestId('lsp-approve-:c'));
    await waitFor(() => expect(screen.getByTestId('lsp-status-:c').textContent).toBe('Running'));
    expect(saved).toEqual([[FP]]);
    expect(fake.callsOf('lsp_servers').at(-1)!.args).toEqual({ workspace: '/ws', trusted: [FP] });

    fireEvent.click(screen.getByTestId('lsp-revoke-:c'));
    await waitFor(() => expect(screen.getByTestId('lsp-status-:c').textContent).toBe('Waiting for approval'));
    expect(saved).toEqual([[FP], []]);
    expect(screen.queryByTestId('lsp-revoke-:c')).toBeNull();
  });

  test('rows show their state, install hints and errors; a status event reloads', async () => {
    const { fake } = shell([FP]);
    const store = new LspTrustStore();
    await store.load();
    workspaces(['/ws']);
    render(<LspSection trust={store} />, { wrapper: shellRoot.Wrapper });
    expect(await screen.findByTestId('lsp-revoke-:c')).toBeTruthy();
    const status = (name: string) => screen.getByTestId(`lsp-status-:${name}`).textContent;
    expect(status('gopls')).toBe('Not installed');
    expect(screen.getByTestId('lsp-hint-:gopls').textContent).toBe('go install golang.org/x/tools/gopls@latest');
    expect(status('pyright')).toBe('Crashed');
    expect(screen.getByTestId('lsp-error-:pyright').textContent).toBe('UNAVAILABLE: boom');
    expect(status('typescript')).toBe('Running (restarted 2 times)');
    expect(within(screen.getByTestId('lsp-row-:c')).getByText('Custom config')).toBeTruthy();

    const before = fake.callsOf('lsp_servers').length;
    fake.emit('lsp-server-status', { name: 'c', workspace: '/ws', status: 'crashed', detail: null });
    await waitFor(() => expect(fake.callsOf('lsp_servers').length).toBe(before + 1));
  });

  test('several roots are labelled; a failing root shows nothing; no workspace shows the hint', async () => {
    shell();
    const store = new LspTrustStore();
    await store.load();
    workspaces(['/a/alpha', '/broken']);
    render(<LspSection trust={store} />, { wrapper: shellRoot.Wrapper });
    expect(await screen.findByTestId('lsp-row-alpha:gopls')).toBeTruthy();
    expect(screen.queryByTestId('lsp-row-broken:gopls')).toBeNull();
    cleanup();
    workspaces(null);
    render(<LspSection trust={store} />, { wrapper: shellRoot.Wrapper });
    expect(screen.getByTestId('lsp-no-workspace').textContent).toBe(
      'Select a workspace first so the right configuration can be used.',
    );
  });

  test('a stored list with anything but fingerprints keeps only the fingerprints', async () => {
    shell([FP, 'not-a-fingerprint', 3]);
    const store = new LspTrustStore();
    await store.load();
    expect(store.list()).toEqual([FP]);
  });
});
