import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { startRelayGateway, type RelayGateway } from '../../../../tests/fakes/relay-gateway/server.mjs';
import { CmdHost, cmdHostAvailable, cmdHostSkipReason } from '../../../test/cmdHost';
import { GatewayStore } from '../../model/gateways/store';
import { gatewaysFromStore } from '../../boot/shellServices';
import { GatewaysSection } from './GatewaysSection';
import { shellTestRoot, testGateways } from '../testing/shellServices';

const shellRoot = shellTestRoot();

// The gateways section over the real gateway store, the test host's native commands and a
// loopback relay standing in for the upstream service.

if (!cmdHostAvailable) console.warn(`[gateways section] skipped: ${cmdHostSkipReason}`);

function type(testId: string, value: string) {
  fireEvent.change(screen.getByTestId(testId), { target: { value } });
}

describe.skipIf(!cmdHostAvailable)('gateways section', { timeout: 60_000 }, () => {
  let host: CmdHost;
  let relay: RelayGateway;
  let store: GatewayStore;

  beforeEach(async () => {
    relay = await startRelayGateway({ models: { 'gpt-5': {} } });
    host = new CmdHost();
    host.attach();
    store = new GatewayStore({ probeRetryDelayMs: 0, userRecord: () => ({ settings: { cnyToCreditsRate: 20000 } }) });
    shellRoot.install({ gateways: gatewaysFromStore(store) });
  }, 60_000);
  afterEach(async () => {
    cleanup();
    shellRoot.reset();
    store.dispose();
    await host.close();
    await relay.close();
  }, 60_000);

  it('adds a loopback gateway with a warning, edits it, and a rejected key keeps the form', async () => {
    render(<GatewaysSection />, { wrapper: shellRoot.Wrapper });
    fireEvent.click(await screen.findByTestId('gateway-add'));
    type('gateway-url', relay.url);
    expect(screen.getByTestId('gateway-http-warning').getAttribute('data-level')).toBe('private');
    type('gateway-key', 'wrong-key');
    fireEvent.click(screen.getByTestId('gateway-save'));
    await screen.findByTestId('gateway-error', {}, { timeout: 30_000 });
    expect(store.list()).toEqual([]);
    expect((screen.getByTestId('gateway-url') as HTMLInputElement).value).toBe(relay.url);

    type('gateway-key', relay.state.key);
    type('gateway-name', 'Team relay');
    fireEvent.click(screen.getByTestId('gateway-save'));
    const row = await screen.findByTestId('gateway-row-127-0-0-1', {}, { timeout: 30_000 });
    expect(within(row).getByText('Team relay')).toBeTruthy();
    expect(screen.queryByTestId('gateway-create-form')).toBeNull();

    fireEvent.click(screen.getByTestId('gateway-edit-127-0-0-1'));
    type('gateway-edit-name', 'Renamed');
    type('gateway-edit-multiplier', '0');
    expect((screen.getByTestId('gateway-edit-save') as HTMLButtonElement).disabled).toBe(true);
    type('gateway-edit-multiplier', '1.5');
    fireEvent.click(screen.getByTestId('gateway-edit-save'));
    await waitFor(() => expect(store.get('127-0-0-1')).toMatchObject({ name: 'Renamed', priceMultiplier: 1.5 }));
  });
});

describe('gateway address check', () => {
  afterEach(() => {
    cleanup();
    shellRoot.reset();
  });

  it('a public http address is not saved until the user agrees, and agreement is passed on', async () => {
    const created: unknown[] = [];
    shellRoot.install({
      gateways: testGateways({
        list: () => [],
        subscribe: () => () => undefined,
        load: async () => undefined,
        setEnabled: async () => undefined,
        remove: async () => undefined,
        create: async (input) => void created.push(input),
      }),
    });
    render(<GatewaysSection />, { wrapper: shellRoot.Wrapper });
    fireEvent.click(screen.getByTestId('gateway-add'));
    type('gateway-url', 'http://api.example.com/v1');
    expect(screen.getByTestId('gateway-http-warning').getAttribute('data-level')).toBe('public');
    const save = screen.getByTestId('gateway-save') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.click(screen.getByTestId('gateway-http-confirm'));
    expect(save.disabled).toBe(false);
    // Changing the address takes the agreement back.
    type('gateway-url', 'http://api.example.org/v1');
    expect(save.disabled).toBe(true);
    fireEvent.click(screen.getByTestId('gateway-http-confirm'));
    fireEvent.click(save);
    await waitFor(() => expect(created).toEqual([{ baseUrl: 'http://api.example.org/v1', confirmInsecureHttp: true }]));
  });

  it.each([
    ['https://api.example.com/v1', null],
    ['http://192.168.1.20:3000', 'private'],
    ['http://localhost:8080', 'private'],
  ])('%s shows warning %s', (url, level) => {
    shellRoot.install({
      gateways: testGateways({
        list: () => [],
        subscribe: () => () => undefined,
        load: async () => undefined,
        setEnabled: async () => undefined,
        remove: async () => undefined,
        create: async () => undefined,
      }),
    });
    render(<GatewaysSection />, { wrapper: shellRoot.Wrapper });
    fireEvent.click(screen.getByTestId('gateway-add'));
    type('gateway-url', url);
    expect(screen.queryByTestId('gateway-http-warning')?.getAttribute('data-level') ?? null).toBe(level);
    expect((screen.getByTestId('gateway-save') as HTMLButtonElement).disabled).toBe(false);
  });
});
