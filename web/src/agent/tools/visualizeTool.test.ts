import { FakeShell } from '../../../test/fakeShell';
import { makeKit, makeWorkspace, ScriptedModel, withOverrides } from '../testing/harness';
import { runLocalAgent } from '../loop/agentLoop';
import { _resetVisualStatesForTest, visualPageStatus } from './visualizeTool';

const toolNames = (request: { tools?: { function: { name: string } }[] }) =>
  (request.tools ?? []).map((t) => t.function.name);

function run(model: ScriptedModel, visualLevel: 'off' | 'minimal' | 'detailed', turnId?: string) {
  const kit = makeKit(model, makeWorkspace(['/ws']), { visualPage: visualPageStatus });
  return runLocalAgent(
    withOverrides(
      {
        settings: { model: 'm1' },
        question: 'explain the build',
        sessionId: 'vis-1',
        services: kit.services,
        runtime: kit.runtime,
        onUpdate: () => undefined,
        ...(turnId ? { turnId } : {}),
      },
      { settings: { visualLevel } },
    ),
  );
}

describe('visualize in a turn', () => {
  beforeEach(() => {
    new FakeShell();
    _resetVisualStatesForTest();
  });

  it('is offered unless the level is off', async () => {
    for (const [level, offered] of [
      ['off', false],
      ['minimal', true],
    ] as const) {
      const model = new ScriptedModel([{ text: 'hi' }]);
      await run(model, level);
      expect(toolNames(model.requests[0] as never).includes('visualize')).toBe(offered);
    }
  });

  it('publishes versions and is asked once to finish a page left in progress', async () => {
    const model = new ScriptedModel([
      {
        toolCalls: [
          {
            name: 'visualize',
            args: {
              title: 'Build',
              lede: 'Looking',
              progress: [{ id: 'logs', title: 'Read the logs', state: 'doing' }],
            },
          },
        ],
      },
      { text: 'Reading on.' },
      {
        toolCalls: [
          {
            name: 'visualize',
            args: { status: 'done', lede: 'The linker OOMs', progress: [{ id: 'logs', state: 'done' }] },
          },
        ],
      },
      { text: 'Done.' },
    ]);
    const result = await run(model, 'minimal');
    expect(result.ok).toBe(true);
    expect(model.requests).toHaveLength(4);
    const reminder = model.requests[2]?.messages.at(-1);
    expect(String(reminder?.content)).toContain('the visual still shows work in progress');
    const toolMessages = (model.requests[3]?.messages ?? [])
      .filter((m) => m.role === 'tool')
      .map((m) => String(m.content));
    expect(toolMessages[0]?.startsWith('Visual v1 "Build"')).toBe(true);
    expect(toolMessages[1]?.startsWith('Visual v2 "Build"')).toBe(true);
    expect(visualPageStatus('vis-1')).toEqual({ exists: true, inProgress: false, problems: [] });
  });
});
