import { afterEach, describe, expect, it, vi } from 'vitest';
import { createUiStore } from '../../core/settings/uiStore';
import { ExecutorConfig } from './executorConfig';
import { ExecutorRpc, type ExecutorRpcDeps } from './executorRpc';
import { HostMethodRegistry } from './hostMethods';
import {
  registerSettingsHostMethods,
  settingsDocument,
  settingsRecordChanged,
  type SettingsNotice,
} from './settingsHostMethods';

function memoryStorage(): Storage {
  const map = new Map<string, string>();
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, String(v)),
  };
}

function setup(options: { proxyFails?: boolean } = {}) {
  const ui = createUiStore(memoryStorage());
  const registry = new HostMethodRegistry();
  const notices: SettingsNotice[] = [];
  let proxy = '';
  registerSettingsHostMethods(registry, {
    document: () =>
      settingsDocument({
        settings: ui.getState(),
        selection: { model: 'm1', groupCode: 'g1', extra: 'not served' },
        effectiveVisualLevel: ui.getState().visualLevel,
        remoteInitiatedOnExecutor: true,
        device: { custom: '', effective: "ann's Linux" },
        proxy: { source: proxy ? 'override' : 'none' },
      }),
    ops: {
      setVisualLevel: (level: string) => ui.getState().setVisualLevel(level),
      setRuntimeLimit: (key: never, value: number) => ui.getState().setRuntimeLimit(key, value),
      setClaudeCacheTtl: (value: string) => ui.getState().setClaudeCacheTtl(value),
      setWebSearchEngine: (value: string) => ui.getState().setWebSearchEngine(value),
      setHooksEnabled: (value: boolean) => ui.getState().setHooksEnabled(value),
      async setProxy(text: string) {
        if (options.proxyFails) throw new Error('proxy rejected');
        proxy = text;
        ui.getState().setProxyOverride(text);
        return { source: text ? 'override' : 'none' };
      },
    },
    notify: (notice) => notices.push(notice),
  });
  const deps: ExecutorRpcDeps = {
    remoteMode: () => false,
    native: async () => null,
    repo: () => null,
    writesSettled: async () => undefined,
    refreshIndex: () => undefined,
    hostMethods: registry,
    serverMethod: () => undefined,
    localMcpPolicy: () => ({ trusted: [], disabled: [] }),
    localLspTrusted: () => undefined,
  };
  const rpc = new ExecutorRpc(deps);
  const call = (method: string, args?: unknown) =>
    rpc.dispatch({ scope: 'host', method, args }, { deviceId: 'ctl-1', deviceName: 'Phone' });
  return { ui, call, notices };
}

describe('settings host methods', () => {
  it('serves the settings document with defaults filled in', async () => {
    const { ui, call } = setup();
    ui.getState().setRuntimeLimit('toolConcurrency', 4);
    const answer = await call('settings.doc');
    expect(answer.ok).toBe(true);
    const doc = (
      answer as {
        result: { v: number; selection: unknown; prefs: Record<string, unknown>; device: { effective: string } };
      }
    ).result;
    expect(doc.v).toBe(1);
    expect(doc.selection).toEqual({ model: 'm1', groupCode: 'g1' });
    expect(doc.prefs).toMatchObject({
      visualLevel: 'minimal',
      claudeCacheTtl: '5m',
      webSearchEngine: 'free',
      hooksEnabled: true,
      runtimeLimits: { toolConcurrency: 4 },
      remoteInitiatedOnExecutor: true,
    });
    expect(doc.prefs.runtimeLimitKeys as string[]).toContain('modelFirstChunkTimeoutSec');
    expect(doc.device.effective).toBe("ann's Linux");
  });

  it.each([
    ['setVisualLevel', ['loud'], 'Unknown visual level: loud'],
    ['setRuntimeLimit', ['maxTokens', 5], 'Unknown runtime limit: maxTokens'],
    ['setClaudeCacheTtl', ['2h'], 'Unknown Claude cache TTL: 2h'],
    ['setWebSearchEngine', ['bing'], 'Unknown web search engine: bing'],
  ])('%s refuses an unknown value and changes nothing', async (name, args, message) => {
    const { ui, call } = setup();
    const before = JSON.stringify(ui.getState());
    expect(await call('settings.op', { name, args })).toEqual({ ok: false, error: { code: 'EXEC_ERROR', message } });
    expect(JSON.stringify(ui.getState())).toBe(before);
  });

  it('applies known values through the settings store', async () => {
    const { ui, call } = setup();
    for (const [name, args] of [
      ['setVisualLevel', ['detailed']],
      ['setRuntimeLimit', ['subagentConcurrency', 3]],
      ['setClaudeCacheTtl', ['1h']],
      ['setWebSearchEngine', ['google']],
    ] as const)
      expect((await call('settings.op', { name, args })).ok).toBe(true);
    expect(ui.getState()).toMatchObject({
      visualLevel: 'detailed',
      subagentConcurrency: 3,
      claudeCacheTtl: '1h',
      webSearchEngine: 'google',
    });
  });

  it('refuses names outside the table, inherited ones included', async () => {
    const { call } = setup();
    for (const name of ['toString', '__proto__', 'setRemoteControlEnabled', 'setAllowedControllers'])
      expect(await call('settings.op', { name, args: [] })).toEqual({
        ok: false,
        error: { code: 'SCOPE_DENIED', message: `settings op not exposed: ${name}` },
      });
    // Listed, but this executor has no setter for it.
    expect(await call('settings.op', { name: 'baselineFootprint' })).toMatchObject({
      ok: false,
      error: { code: 'SCOPE_DENIED' },
    });
  });

  it('tells this computer when a controller switches hooks or sets the proxy', async () => {
    const { ui, call, notices } = setup();
    expect((await call('settings.op', { name: 'setHooksEnabled', args: [false] })).ok).toBe(true);
    expect(ui.getState().hooksEnabled).toBe(false);
    expect(await call('settings.op', { name: 'setProxy', args: ['  http://user:pw@proxy.lan:3128 '] })).toEqual({
      ok: true,
      result: { source: 'override' },
    });
    expect(ui.getState().proxyOverride).toBe('http://user:pw@proxy.lan:3128');
    expect(notices.map((n) => [n.kind, n.target.route])).toEqual([
      ['settings.changed', '/hooks'],
      ['settings.changed', '/settings?tab=network'],
    ]);
    // The notice never repeats the proxy address (it may hold a password).
    expect(JSON.stringify(notices)).not.toContain('pw@');
  });

  it('posts no notice when the change failed or the value was refused', async () => {
    const { ui, call, notices } = setup({ proxyFails: true });
    expect(await call('settings.op', { name: 'setProxy', args: ['http://p:1'] })).toMatchObject({ ok: false });
    expect(await call('settings.op', { name: 'setHooksEnabled', args: ['no'] })).toMatchObject({ ok: false });
    expect(ui.getState().hooksEnabled).toBeUndefined();
    expect(notices).toEqual([]);
  });
});

describe('settings change reporting', () => {
  afterEach(() => vi.useRealTimers());

  it('reports "settings" once for changes of listed keys and not for others', () => {
    vi.useFakeTimers();
    const ui = createUiStore(memoryStorage());
    const reports: string[][] = [];
    const config = new ExecutorConfig((parts) => reports.push(parts));
    config.watch({
      part: 'settings',
      subscribe: (listener) =>
        ui.subscribe((next, prev) => {
          if (settingsRecordChanged(next, prev)) listener();
        }),
    });
    ui.getState().setTheme('dark');
    ui.getState().toggleActiveTag('t1');
    vi.advanceTimersByTime(400);
    expect(reports).toEqual([]);
    ui.getState().setHooksEnabled(false);
    ui.getState().setProxyOverride('http://p:1');
    ui.getState().setRemoteDeviceName('Desk');
    vi.advanceTimersByTime(299);
    expect(reports).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(reports).toEqual([['settings']]);
    config.dispose();
  });
});
