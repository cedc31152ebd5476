import type { ReactElement } from 'react';
import { act, cleanup, fireEvent, render as renderBare, screen, waitFor } from '@testing-library/react';
import { currentToasts } from '../../../core/toast';
import { dismissAllToasts } from '../../../core/testing/toasts';
import { i18n } from '../../../core/i18n/i18n';
import { filesStore } from '../../files/filesStore';
import { preloadMarkdown } from '../../markdown/Markdown';
import { FileViewer } from './FileViewer';
import { copyViewerImage, loadViewerImage, saveViewerImage, selectedLineRange } from './viewerActions';
import { servicesWrapper } from '../workspace/testing/panelFixtures';

// Each screen is rendered inside the view's services, on this computer.
const render = (ui: ReactElement) => renderBare(ui, { wrapper: servicesWrapper() });

const reads = vi.hoisted(() => ({
  text: 'one\ntwo\nthree\nfour\n',
  bytes: null as Uint8Array | null,
  media: null as { base64?: string; mime?: string } | null,
}));
// The active computer's files, as the viewer reads them.
const files = vi.hoisted(() => ({
  workspaceReadText: async () => reads.text,
  workspaceReadBytes: async () => {
    if (!reads.bytes) throw new Error('too large');
    return reads.bytes;
  },
  workspaceReadMedia: async () => {
    if (!reads.media) throw new Error('no media');
    return reads.media;
  },
}));
vi.mock('../../../core/bridge/bridge', async (original) => {
  const real = await original<typeof import('../../../core/bridge/bridge')>();
  const bridge = { ...real.localBridge, ...files };
  return { ...real, bridgeOf: () => bridge };
});

beforeAll(async () => {
  await i18n.changeLanguage('en-US');
  await preloadMarkdown();
  URL.createObjectURL ??= () => 'blob:test';
  URL.revokeObjectURL ??= () => undefined;
  // The highlighter loads on first use; a busy machine takes a while.
}, 60_000);
beforeEach(() => {
  dismissAllToasts();
  filesStore.setState({ open: [], activeKey: '', composerInsert: null } as never);
});
afterEach(() => {
  cleanup();
  document.getSelection()?.removeAllRanges();
  reads.bytes = null;
  reads.media = null;
});

const toasts = () => currentToasts().map((t) => [t.tone, t.title, t.description ?? '', t.actions.length]);

/** Selects from (line, column) to (line, column), 1-based lines, in a code block of one text node per line. */
function select(code: Element, from: [number, number], to: [number, number], backwards = false) {
  const lines = [...code.childNodes];
  const point = ([line, col]: [number, number]): [Node, number] => [lines[line - 1]!.firstChild!, col];
  const [a, b] = backwards ? [point(to), point(from)] : [point(from), point(to)];
  document.getSelection()!.setBaseAndExtent(a[0], a[1], b[0], b[1]);
}

function codeBlock(): Element {
  const pre = document.createElement('pre');
  pre.innerHTML = '<code><span>one\n</span><span>two\n</span><span>three\n</span><span>four</span></code><p>after</p>';
  document.body.append(pre);
  return pre.querySelector('code')!;
}

describe('selected line range', () => {
  afterEach(() => document.body.replaceChildren());
  it.each([
    ['inside one line', [2, 0], [2, 2], false, { from: 2, to: 2 }],
    ['across lines', [1, 1], [3, 2], false, { from: 1, to: 3 }],
    ['up to the start of a later line, which is left out', [1, 0], [4, 0], false, { from: 1, to: 3 }],
    ['made backwards', [2, 1], [4, 2], true, { from: 2, to: 4 }],
  ] as const)('%s', (_name, from, to, backwards, range) => {
    const code = codeBlock();
    select(code, [...from], [...to], backwards);
    expect(selectedLineRange(code, document.getSelection())).toEqual(range);
  });

  it('splits code without line elements at its line breaks', () => {
    const pre = document.createElement('pre');
    pre.innerHTML = '<code>one\ntwo\nthree\nfour</code>';
    document.body.append(pre);
    const code = pre.querySelector('code')!;
    const text = code.firstChild!;
    document.getSelection()!.setBaseAndExtent(text, 5, text, 14);
    expect(selectedLineRange(code, document.getSelection())).toEqual({ from: 2, to: 3 });
    document.getSelection()!.setBaseAndExtent(text, 0, text, 8);
    expect(selectedLineRange(code, document.getSelection())).toEqual({ from: 1, to: 2 });
  });

  it('gives nothing for a caret, a selection leaving the block, or no block', () => {
    const code = codeBlock();
    select(code, [2, 1], [2, 1]);
    expect(selectedLineRange(code, document.getSelection())).toBeNull();
    const after = code.parentElement!.querySelector('p')!.firstChild!;
    document.getSelection()!.setBaseAndExtent(code.firstChild!.firstChild!, 0, after, 2);
    expect(selectedLineRange(code, document.getSelection())).toBeNull();
    expect(selectedLineRange(null, document.getSelection())).toBeNull();
  });
});

describe('image save and copy', () => {
  const blob = new Blob(['x'], { type: 'image/png' });
  it.each([
    ['saved', async () => ({ kind: 'saved' as const, path: '/tmp/a.png' }), [['ok', 'Image saved', '/tmp/a.png', 0]]],
    ['downloaded', async () => ({ kind: 'downloaded' as const }), [['ok', 'Image downloaded', '', 0]]],
    ['cancelled', async () => ({ kind: 'cancelled' as const }), []],
    [
      'failed',
      async () => {
        throw new Error('disk full');
      },
      [['danger', "Couldn't save the image", 'disk full', 0]],
    ],
  ])('%s', async (_name, save, expected) => {
    const reveal = vi.fn();
    await saveViewerImage(blob, 'a.png', { save, reveal });
    expect(toasts()).toEqual(expected);
    expect(reveal).not.toHaveBeenCalled();
  });

  it.each([
    ['unsupported', false, async () => true, ['warn', "Copying images isn't supported on this device", '', 0]],
    ['copied', true, async () => true, ['ok', 'Image copied', '', 0]],
    ['refused', true, async () => false, ['danger', "Couldn't copy the image", '', 0]],
    [
      'thrown',
      true,
      async () => {
        throw new Error('no clipboard');
      },
      ['danger', "Couldn't copy the image", '', 0],
    ],
  ])('copy %s', async (_name, can, copy, expected) => {
    const spy = vi.fn(copy);
    await copyViewerImage(blob, { can: () => can, copy: spy });
    expect(toasts()).toEqual([expected]);
    expect(spy).toHaveBeenCalledTimes(can ? 1 : 0);
  });

  it('falls back to the compressed copy when the original cannot be read', async () => {
    reads.media = { base64: btoa('\x89PNGabc'), mime: 'image/png' };
    const image = await loadViewerImage(files, { workspacePath: '/w', path: 'big.png' });
    expect([image.compressed, image.size, image.blob.type, image.blob.size]).toEqual([true, 0, 'image/png', 7]);
    reads.bytes = new Uint8Array([1, 2, 3]);
    const original = await loadViewerImage(files, { workspacePath: '/w', path: 'small.gif' });
    expect([original.compressed, original.size, original.blob.type]).toEqual([false, 3, 'image/gif']);
    reads.bytes = null;
    reads.media = {};
    await expect(loadViewerImage(files, { workspacePath: '/w', path: 'gone.png' })).rejects.toThrow(
      "Couldn't read this image",
    );
    reads.media = null;
    await expect(loadViewerImage(files, { workspacePath: '/w', path: 'gone.png' })).rejects.toThrow('no media');
  });
});

describe('file viewer', () => {
  const open = (path: string) => act(() => filesStore.getState().openFile({ workspacePath: '/w', path }));
  // The source shows as plain text until the highlighter has drawn it, one element per line.
  const code = async () => {
    await waitFor(() =>
      expect(document.querySelector('[data-testid="source-view"] pre code')?.children.length).toBeGreaterThan(0),
    );
    return document.querySelector('[data-testid="source-view"] pre code')!;
  };
  /** Selects from the start of line `from` to the end of line `to`: the highlighter draws one element per line. */
  function selectLines(block: Element, from: number, to: number) {
    const first = block.children[from - 1]!;
    const last = block.children[to - 1]!;
    document.getSelection()!.setBaseAndExtent(first, 0, last, last.childNodes.length);
  }

  it('Ctrl+I references the selected lines; without a selection it does nothing', async () => {
    render(<FileViewer />);
    open('src/a.ts');
    const block = await code();
    fireEvent.keyDown(window, { key: 'i', ctrlKey: true });
    expect(filesStore.getState().composerInsert).toBeFalsy();
    selectLines(block, 2, 3);
    fireEvent.keyDown(window, { key: 'i', ctrlKey: true });
    expect(filesStore.getState().composerInsert?.text).toBe('@src/a.ts:L2-L3 ');
    expect(toasts()).toEqual([['ok', 'Referenced a.ts:2-3', '', 0]]);
  });

  it("the preview's menu references the selection, else the whole file, and copies only a selection", async () => {
    render(<FileViewer />);
    open('src/a.ts');
    const block = await code();
    fireEvent.contextMenu(block);
    expect(screen.getByTestId('viewer-menu-reference').textContent).toBe('Reference the whole file');
    expect((screen.getByTestId('viewer-menu-copy-selection') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTestId('viewer-menu-reference'));
    expect(filesStore.getState().composerInsert?.text).toBe('@src/a.ts ');
    // The coloured rendering can replace the block's element once it is ready: look it up again.
    const drawn = await code();
    selectLines(drawn, 3, 3);
    fireEvent.contextMenu(drawn);
    expect(screen.getByTestId('viewer-menu-reference').textContent).toBe('Reference selected code');
    expect((screen.getByTestId('viewer-menu-copy-selection') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByTestId('viewer-menu-reference'));
    expect(filesStore.getState().composerInsert?.text).toBe('@src/a.ts:L3 ');
  });

  it('an image offers saving in its menu and footer, and switches between fit and actual size', async () => {
    reads.bytes = new Uint8Array([1, 2, 3, 4]);
    render(<FileViewer />);
    open('img/logo.png');
    const img = await screen.findByRole('img');
    fireEvent.load(img);
    expect(screen.getByTestId('image-meta').textContent).toBe('0 × 0 · 4 B');
    expect(screen.getByTestId('image-save').textContent).toBe('Save image');
    const fit = screen.getByTestId('image-fit');
    expect([fit.textContent, screen.getByTestId('image-view').dataset.fit]).toEqual(['Actual size', 'window']);
    fireEvent.click(fit);
    expect([fit.textContent, screen.getByTestId('image-view').dataset.fit]).toEqual(['Fit to window', 'actual']);
    fireEvent.contextMenu(img);
    expect(screen.getByTestId('viewer-menu-save-image').textContent).toBe('Save image');
    // jsdom has no image clipboard, so the copy item stays out of the menu.
    expect(screen.queryByTestId('viewer-menu-copy-image')).toBeNull();
  });
});
