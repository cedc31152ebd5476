import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render as renderBare, screen, within } from '@testing-library/react';
import { FakeShell } from '../../../../test/fakeShell';
import { gitShell, tempFolder, tempRepo, type TempRepo } from '../../../../test/gitShell';
import type { ChangeState } from '../../changes/changeDiff';
import { filesStore } from '../../files/filesStore';
import { resetUncommittedDiffs } from '../git/gitState';
import { defaultCollapsed, type ReviewEntry } from './reviewModel';
import { ReviewPane, rootWithMostChanges, type SessionReview } from './ReviewPane';
import { requestReview, subscribeReviewChoice, takeReviewRequest } from './reviewRequests';
import { servicesWrapper } from '../workspace/testing/panelFixtures';

// Each screen is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

vi.setConfig({ testTimeout: 20_000 });

let repo: TempRepo | undefined;
afterEach(() => {
  cleanup();
  resetUncommittedDiffs();
  takeReviewRequest();
  repo?.remove();
  repo = undefined;
});

// A ready diff of exactly `added` added lines.
const ready = (added: number): ChangeState => ({
  phase: 'ready',
  diff: {
    hunks: [
      {
        oldStart: 1,
        newStart: 1,
        lines: Array.from({ length: added }, (_, i) => ({ kind: 'add' as const, text: `x${i}` })),
      },
    ],
    adds: added,
    dels: 0,
  },
});
const sections = () => screen.queryAllByTestId('codex-review-file');
const attr = (name: string) => sections().map((s) => s.getAttribute(name));

describe('default collapse', () => {
  test.each([
    [
      '700, 300, 1900: the large file and the one over the running budget start collapsed',
      [700, 300, 1900],
      ['a', 'c'],
    ],
    ['600 × 3 + 200: exactly 2000 stays open', [600, 600, 600, 200], []],
    ['600 × 3 + 201: one line over the budget collapses', [600, 600, 600, 201], ['d']],
    ['601 alone collapses, 600 does not', [601, 600], ['a']],
    ['a later small file still fits after a collapsed one', [600, 600, 600, 300, 200], ['d']],
  ])('%s', (_name, sizes, collapsed) => {
    const entries = sizes.map((n, i) => ({ path: 'abcde'[i]!, state: ready(n) }));
    expect(defaultCollapsed(entries)).toEqual(new Set(collapsed));
  });

  test('files whose diff is not ready count nothing', () => {
    expect(
      defaultCollapsed([
        { path: 'a', state: { phase: 'loading' } },
        { path: 'b', state: { phase: 'unavailable', reason: 'binary' } },
        { path: 'c', state: ready(600) },
        { path: 'd', state: ready(600) },
        { path: 'e', state: ready(600) },
        { path: 'f', state: ready(200) },
      ]),
    ).toEqual(new Set());
  });
});

describe('the root with most changes', () => {
  test.each([
    [['/a', '/b'], ['/b/x', '/b/y', '/a/z'], '/b'],
    [['/a', '/b'], ['/b/x', '/a/z'], '/a'],
    [['/a', '/b'], ['/elsewhere/x', '/b/y'], '/a'],
    [['/a', '/ab'], ['/ab/x'], '/ab'],
    [['/a', '/b'], [], undefined],
  ])('roots %j, paths %j: %s', (roots, paths, root) => expect(rootWithMostChanges(roots, paths)).toBe(root));
});

describe('uncommitted scope over a real repository', () => {
  test('lists the working tree against HEAD with totals, compare line and file actions', async () => {
    gitShell();
    repo = tempRepo();
    repo.write('README.md', 'hello\nworld\n');
    repo.write('src/new.ts', 'export {};\n');
    render(<ReviewPane roots={[{ path: repo.root }]} width={700} />);
    await vi.waitFor(() => expect(attr('data-path')).toEqual(['README.md', 'src/new.ts']));
    const pane = screen.getByTestId('codex-review');
    expect(pane.getAttribute('data-scope')).toBe('uncommitted');
    await vi.waitFor(() => expect(screen.getByTestId('codex-review-totals').textContent).toBe('+2 −0 2 files'));
    expect(screen.getByTestId('codex-review-compare').textContent).toBe('main vs HEAD');
    // The tree column shows at 620 px and more.
    expect(screen.getByTestId('codex-review-toggle-tree')).toBeTruthy();
    fireEvent.click(within(sections()[1]!).getByTestId('codex-review-open-viewer'));
    expect(filesStore.getState().open.at(-1)).toMatchObject({ workspacePath: repo.root, path: 'src/new.ts' });
  });

  test('next and previous stop at the ends; viewed collapses and unmarking expands', async () => {
    gitShell();
    repo = tempRepo();
    repo.write('a.txt', 'a\n');
    repo.write('b.txt', 'b\n');
    repo.write('c.txt', 'c\n');
    render(<ReviewPane roots={[{ path: repo.root }]} width={500} />);
    await vi.waitFor(() => expect(sections()).toHaveLength(3));
    expect(screen.queryByTestId('codex-review-toggle-tree')).toBeNull();
    const selectedPath = () => sections().find((s) => s.getAttribute('data-selected') === 'true')?.dataset.path;
    fireEvent.click(screen.getByTestId('codex-review-prev'));
    expect(selectedPath()).toBe('c.txt');
    fireEvent.click(screen.getByTestId('codex-review-next'));
    expect(selectedPath()).toBe('c.txt');
    fireEvent.click(screen.getByTestId('codex-review-prev'));
    fireEvent.click(screen.getByTestId('codex-review-prev'));
    fireEvent.click(screen.getByTestId('codex-review-prev'));
    expect(selectedPath()).toBe('a.txt');
    const first = () => sections()[0]!;
    fireEvent.click(within(first()).getByTestId('codex-review-viewed'));
    expect([first().dataset.viewed, first().dataset.collapsed]).toEqual(['true', 'true']);
    fireEvent.click(within(first()).getByTestId('codex-review-viewed'));
    expect([first().dataset.viewed, first().dataset.collapsed]).toEqual(['false', 'false']);
    fireEvent.click(screen.getByTestId('codex-review-collapse-all'));
    expect(attr('data-collapsed')).toEqual(['true', 'true', 'true']);
    expect(screen.getByTestId('codex-review-collapse-all').getAttribute('aria-label')).toBe('Expand all files');
  });

  test.each([
    ['a folder that is not a repository', 'This workspace is not a Git repository'],
    ['a clean tree', 'Working tree is clean — nothing uncommitted'],
    ['git missing', "Git isn't installed on this computer"],
  ])('%s', async (name, text) => {
    const folder = name === 'a clean tree' ? tempRepo() : tempFolder();
    try {
      if (name === 'git missing')
        new FakeShell().on('git_exec', () => {
          throw 'UNAVAILABLE: git is not installed or not on PATH';
        });
      else gitShell();
      render(<ReviewPane roots={[{ path: folder.root }]} width={500} initialScope="uncommitted" />);
      await vi.waitFor(() => expect(screen.getByTestId('codex-review-message').textContent).toContain(text));
    } finally {
      folder.remove();
    }
  });

  test('without a workspace, and in the web build', () => {
    render(<ReviewPane roots={[]} width={500} initialScope="uncommitted" />);
    expect(screen.getByTestId('codex-review-message').textContent).toBe('This conversation has no workspace');
    cleanup();
    render(<ReviewPane roots={[{ path: '/w' }]} width={500} initialScope="uncommitted" />);
    expect(screen.getByTestId('codex-review-message').textContent).toBe(
      'Git is unavailable while controlling another device',
    );
  });
});

describe('session scope', () => {
  function session(entries: ReviewEntry[], undo = vi.fn()): SessionReview {
    return { entries, canWrite: true, busy: false, undoOne: undo, undoAll: undo };
  }
  const entry = (path: string, state: ChangeState, created = false): ReviewEntry => ({
    path,
    filename: path.split('/').at(-1)!,
    status: created ? 'added' : 'modified',
    state,
    change: { path, created, touches: [] },
    messageKey: 'm1',
  });

  test('texts without a conversation and without files', () => {
    render(<ReviewPane roots={[{ path: '/w' }]} width={500} initialScope="session" />);
    expect(screen.getByTestId('codex-review-message').textContent).toBe(
      'Open a conversation to review the files it changed',
    );
    cleanup();
    render(<ReviewPane sessionId="s" roots={[{ path: '/w' }]} width={500} session={session([])} />);
    expect(screen.getByTestId('codex-review-message').textContent).toBe('Nothing left to review');
  });

  test('the 700/300/1,900 budget, unavailable reasons, and undo with its confirm step', async () => {
    const undo = vi.fn();
    const entries = [
      entry('big.ts', ready(700)),
      entry('mid.ts', ready(300)),
      entry('huge.ts', ready(1900)),
      entry('img.png', { phase: 'unavailable', reason: 'binary' }),
      entry('new.ts', ready(1), true),
    ];
    render(<ReviewPane sessionId="s" roots={[{ path: '/w' }]} width={500} session={session(entries, undo)} />);
    expect(attr('data-collapsed')).toEqual(['true', 'false', 'true', 'false', 'false']);
    expect(within(sections()[3]!).getByTestId('codex-review-unavailable').textContent).toBe('Binary file; not diffed');
    const undoNew = within(sections()[4]!).getByTestId('codex-review-undo');
    fireEvent.click(undoNew);
    expect(undoNew.textContent).toBe('Delete this new file?');
    fireEvent.click(undoNew);
    expect(undo).toHaveBeenCalledWith('new.ts');
    const undoAll = screen.getByTestId('codex-review-undo-all');
    fireEvent.click(undoAll);
    expect(undoAll.textContent).toBe('Undo 5 files?');
  });

  test('a path request switches to the session scope and selects and expands the file', async () => {
    const entries = [entry('big.ts', ready(700)), entry('small.ts', ready(2))];
    render(
      <ReviewPane
        sessionId="s"
        roots={[{ path: '/w' }]}
        width={500}
        initialScope="uncommitted"
        session={session(entries)}
      />,
    );
    act(() => requestReview({ path: 'big.ts' }));
    expect(screen.getByTestId('codex-review').getAttribute('data-scope')).toBe('session');
    const big = sections()[0]!;
    expect([big.dataset.selected, big.dataset.collapsed]).toEqual(['true', 'false']);
  });

  test('the file list starts at 220 px and resizes between 180 and 320 px', () => {
    // jsdom has no pointer events; a mouse event with a pointer id stands in for them.
    if (typeof window.PointerEvent === 'undefined') {
      class FakePointerEvent extends MouseEvent {
        pointerId: number;
        constructor(type: string, init: PointerEventInit = {}) {
          super(type, init);
          this.pointerId = init.pointerId ?? 0;
        }
      }
      vi.stubGlobal('PointerEvent', FakePointerEvent);
    }
    const entries = [entry('a.ts', ready(2)), entry('b.ts', ready(3))];
    render(<ReviewPane sessionId="s" roots={[{ path: '/w' }]} width={700} session={session(entries)} />);
    const width = () => screen.getByTestId('codex-changed-tree').parentElement!.style.width;
    const handle = screen.getByTestId('codex-review-tree-resize');
    expect(width()).toBe('220px');
    fireEvent.pointerDown(handle, { button: 0, clientX: 500, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 550, pointerId: 1 });
    expect(width()).toBe('270px');
    fireEvent.pointerMove(handle, { clientX: 900, pointerId: 1 });
    fireEvent.pointerUp(handle, { pointerId: 1 });
    expect(width()).toBe('320px');
    fireEvent.keyDown(handle, { key: 'ArrowLeft' });
    expect(width()).toBe('312px');
    fireEvent.pointerDown(handle, { button: 0, clientX: 500, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 0, pointerId: 1 });
    fireEvent.pointerUp(handle, { pointerId: 1 });
    expect(width()).toBe('180px');
    vi.unstubAllGlobals();
  });

  test("the reader's own choices are announced; a request's selection is not", () => {
    const entries = [entry('big.ts', ready(700)), entry('small.ts', ready(2)), entry('src/deep.ts', ready(3))];
    const chosen: string[] = [];
    const stop = subscribeReviewChoice((path) => chosen.push(path));
    render(<ReviewPane sessionId="s" roots={[{ path: '/w' }]} width={700} session={session(entries)} />);
    act(() => requestReview({ path: 'big.ts' }));
    expect(chosen).toEqual([]);
    fireEvent.click(screen.getByTestId('codex-review-next'));
    const tree = screen.getByTestId('codex-changed-tree');
    fireEvent.click(tree.querySelector('[data-path="src/deep.ts"]')!);
    fireEvent.click(screen.getByTestId('codex-review-prev'));
    expect(chosen).toEqual(['small.ts', 'src/deep.ts', 'small.ts']);
    stop();
    fireEvent.click(screen.getByTestId('codex-review-next'));
    expect(chosen).toHaveLength(3);
  });
});
