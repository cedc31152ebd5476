import { FakeShell } from '../../../test/fakeShell';
import { previewFrameOrigin } from '../../preview/frames';
import { makeKit, makeWorkspace, ScriptedModel, toolContextOf, withOverrides } from '../testing/harness';
import { runLocalAgent } from '../loop/agentLoop';
import { VisualPages } from './visualPages';
import { visualizeTool } from './visualizeTool';

/** The pages of the process; a fresh set for each test, as after a start. */
let pages = new VisualPages();

const toolNames = (request: { tools?: { function: { name: string } }[] }) =>
  (request.tools ?? []).map((t) => t.function.name);

function run(model: ScriptedModel, visualLevel: 'off' | 'minimal' | 'detailed', turnId?: string) {
  const kit = makeKit(model, makeWorkspace(['/ws']), { visualPages: pages });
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
    pages = new VisualPages();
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
    expect(pages.status('vis-1')).toEqual({ exists: true, inProgress: false, problems: [] });
  });
});

describe('visualize checks in the app page', () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell();
    pages = new VisualPages();
  });
  afterEach(() => vi.useRealTimers());

  const fileSection = (paths: string[]) => ({
    id: 'files',
    html: paths.map((p) => `<qv-file path="${p}"></qv-file>`).join(''),
  });

  it('probes local files against the workspace root, absolute paths as they are', async () => {
    const sizes: Record<string, number> = { '/ws/src/app.ts': 120, '/etc/hostname': 9, '/ws/empty.txt': 0 };
    shell.on('workspace_file_size', (args) => {
      const size = sizes[String(args.path)];
      if (size === undefined) throw 'NOT_FOUND: no such file';
      return size;
    });
    const paths = ['src/app.ts', 'src/gone.ts', '/etc/hostname', '/nowhere', 'empty.txt', '../up.txt', '~/.ssh/id_rsa'];
    const kit = makeKit(new ScriptedModel([]), makeWorkspace(['/ws']));
    const r = await visualizeTool({ title: 'T', sections: [fileSection(paths)] }, toolContextOf(kit, 'c1'));
    expect(r.ok).toBe(true);
    expect(r.content).toContain(
      'These local files do not exist (the page shows them as missing): src/gone.ts, /nowhere, empty.txt, ../up.txt, ~/.ssh/id_rsa. Paths are relative',
    );
    // ".." and "~" are refused before anything is asked of the native side.
    expect(shell.callsOf('workspace_file_size').map((c) => c.args.path)).toEqual([
      '/ws/src/app.ts',
      '/ws/src/gone.ts',
      '/etc/hostname',
      '/nowhere',
      '/ws/empty.txt',
    ]);
  });

  it('leaves relative paths unchecked without a workspace', async () => {
    shell.on('workspace_file_size', () => 0);
    const kit = makeKit(new ScriptedModel([]), null);
    const r = await visualizeTool(
      { title: 'T', sections: [fileSection(['src/app.ts', '/tmp/none'])] },
      toolContextOf(kit, 'c1'),
    );
    expect(r.content).toContain('(the page shows them as missing): /tmp/none. Paths');
    expect(shell.callsOf('workspace_file_size').map((c) => c.args.path)).toEqual(['/tmp/none']);
  });

  it('renders an island page in a hidden check frame and reports what broke there', async () => {
    const stored = new Map<string, string>();
    shell.on('preview_put', (args) => void stored.set(String(args.id), String(args.html)));
    shell.on('preview_drop', (args) => void stored.delete(String(args.id)));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const kit = makeKit(new ScriptedModel([]), null);
    const island =
      "import { Button } from '@/components/ui/button';\nexport default () => <Button>{missing.name}</Button>;";
    const call = visualizeTool(
      {
        title: 'T',
        sections: [{ id: 'fig', kind: 'figure', html: `<script type="text/jsx">${island}</script>` }],
      },
      toolContextOf(kit, 'c1'),
    );
    const frame = await new Promise<HTMLIFrameElement>((resolve) => {
      const poll = setInterval(() => {
        const found = document.querySelector('iframe');
        if (found) {
          clearInterval(poll);
          resolve(found);
        }
      }, 5);
    });
    const src = frame.getAttribute('src')!;
    const id = /\/doc\/([^?]+)/.exec(src)![1]!;
    const n = Number(/[?&]n=(\d+)/.exec(src)![1]);
    // The frame gets the prepared page: the island compiled to a kit mount, the kit script loaded.
    expect(stored.get(id)).toContain('__qvKit.island(0,');
    expect(stored.get(id)).toMatch(/<script src="\/__qv\/ui\/[0-9a-f]+\/core\.js"><\/script>/);
    const post = (data: Record<string, unknown>) =>
      window.dispatchEvent(
        new MessageEvent('message', {
          data: { __qv: 1, ...data },
          origin: previewFrameOrigin('check', n),
          source: frame.contentWindow,
        }),
      );
    post({ type: 'error', kind: 'island', message: 'missing is not defined', line: 2 });
    post({ type: 'loaded' });
    vi.advanceTimersByTime(600);
    const r = await call;
    expect(r.ok).toBe(true);
    expect(r.content.split('\n').slice(-3)).toEqual([
      'But it reported errors while rendering (the rest of the page shows; broken islands show an error card):',
      '- [island] missing is not defined (line 2)',
      'Fix them by sending the affected sections again.',
    ]);
    expect(frame.isConnected).toBe(false);
    expect(stored.has(id)).toBe(false);
    expect(r.meta).toMatchObject({ version: 1, mode: 'full' });
  });
});
