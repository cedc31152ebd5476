import type { HookEngineCore } from './hookEngine';
import { notifyConfigChange, runConfigChangeHooks } from './hookRuntime';

type Dispatched = Parameters<HookEngineCore['dispatchHooks']>[0];

/** An engine whose ConfigChange runs stay open until the test finishes them. */
function heldEngine() {
  const runs: { call: Dispatched; finish: () => void }[] = [];
  const core = {
    dispatchHooks: (call: Dispatched) =>
      new Promise<null>((resolve) => runs.push({ call, finish: () => resolve(null) })),
  } as unknown as HookEngineCore;
  return { core, runs };
}

describe('ConfigChange hooks after configuration writes', () => {
  test('a write runs them with its kind, detail and root; a write meanwhile is dropped, the next one after runs', async () => {
    const { core, runs } = heldEngine();
    const stop = runConfigChangeHooks(core);
    try {
      notifyConfigChange('skills', 'Project skill "a" written', '/w');
      notifyConfigChange('hooks', 'user hooks.json written');
      expect(runs.map((r) => r.call)).toEqual([
        {
          event: 'ConfigChange',
          matchValue: 'skills',
          ctx: { workspaceRoot: '/w' },
          payload: { config_kind: 'skills', detail: 'Project skill "a" written' },
        },
      ]);
      runs[0]!.finish();
      await vi.waitFor(() => {
        notifyConfigChange('workspace', 'Security settings changed');
        expect(runs).toHaveLength(2);
      });
      expect(runs[1]!.call).toMatchObject({ matchValue: 'workspace', ctx: {} });
    } finally {
      stop();
    }
  });

  test('a stopped listener hears no more writes', () => {
    const { core, runs } = heldEngine();
    runConfigChangeHooks(core)();
    notifyConfigChange('hooks', 'user hooks.json written');
    expect(runs).toHaveLength(0);
  });
});
