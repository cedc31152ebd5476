// The hook engine's cost on every tool call: PreToolUse with no hooks configured, and with 20
// hooks whose matchers do not match the tool (the files come from the engine's short read cache,
// as between two tool calls of one turn).
import { bench, describe } from 'vitest';
import { HookEngineCore } from '../../web/src/agent/hooks/hookEngine';
import { clearHooksFileCache, enabledHooksFor, hooksBridge } from '../../web/src/agent/hooks/hookFiles';

const twenty = JSON.stringify({
  version: 1,
  hooks: {
    PreToolUse: Array.from({ length: 20 }, (_, i) => ({
      id: `guard-${i}`,
      matcher: i % 2 ? `deploy_${i}|release_${i}` : `^publish_${i}$`,
      command: `echo ${i}`,
    })),
  },
});

let userFile: string | null = null;
hooksBridge.read = async (source) =>
  source === 'user' && userFile !== null ? { content: userFile, mtimeMs: 0, path: '/home/u/.quorvik/hooks.json' } : null;

const core = new HookEngineCore({ os: 'linux' });
const call = () =>
  core.dispatchHooks({
    event: 'PreToolUse',
    matchValue: 'run_shell',
    toolInput: { command: 'npm test' },
    ctx: { sessionId: 'bench', workspaceRoot: '/home/u/work' },
    payload: () => ({ tool_name: 'run_shell', tool_input: { command: 'npm test' } }),
  });

describe('dispatchHooks for one tool call', () => {
  bench(
    'no hooks',
    async () => {
      await call();
    },
    {
      setup: () => {
        userFile = null;
        clearHooksFileCache();
      },
    },
  );
  bench(
    '20 hooks that do not match',
    async () => {
      await call();
    },
    {
      setup: async () => {
        userFile = twenty;
        clearHooksFileCache();
        // The figure means something only when the 20 hooks are really read.
        if ((await enabledHooksFor('PreToolUse', '/home/u/work')).length !== 20) throw new Error('the 20 hooks were not read');
      },
    },
  );
});
