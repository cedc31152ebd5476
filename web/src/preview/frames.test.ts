import {
  acceptPreviewMessage,
  createPreviewFrame,
  docFrameSource,
  inlineBootScript,
  insertAfterDoctype,
  postToPreviewFrame,
  previewFrameAddress,
  previewFrameOrigin,
  streamFrameSource,
} from './frames';
import { putPreviewDoc } from './previewDocs';
import { installInternals, removeInternals } from '@/core/shell/testing/internals';

const theme = { dark: true, vars: { bg: '#000' } };

// Inside the desktop shell frames load from the preview scheme.
beforeEach(() => {
  installInternals('test');
});
afterEach(() => removeInternals());

describe('preview frame addresses', () => {
  it('give every frame its own origin', () => {
    const a = createPreviewFrame(document, { kind: 'doc', id: 'v_c_1' }, theme);
    const b = createPreviewFrame(document, { kind: 'doc', id: 'v_c_1' }, theme);
    expect(a.origin).not.toBe(b.origin);
    expect(a.element.src.startsWith(a.origin + '/doc/v_c_1?t=')).toBe(true);
    expect(a.element.getAttribute('sandbox')).toBe('allow-scripts allow-same-origin');
    expect(a.element.referrerPolicy).toBe('no-referrer');
  });

  it.each([
    [
      { kind: 'doc', id: 'd1' } as const,
      'quorvikpreview://f4.localhost/doc/d1?t=%7B%22dark%22%3Atrue%2C%22vars%22%3A%7B%22bg%22%3A%22%23000%22%7D%7D&n=4',
    ],
    [
      { kind: 'stream' } as const,
      'quorvikpreview://f4.localhost/stream?t=%7B%22dark%22%3Atrue%2C%22vars%22%3A%7B%22bg%22%3A%22%23000%22%7D%7D',
    ],
    [
      { kind: 'check', id: 'chk_1' } as const,
      'quorvikpreview://c4.localhost/doc/chk_1?t=%7B%22dark%22%3Atrue%2C%22vars%22%3A%7B%22bg%22%3A%22%23000%22%7D%7D&n=4',
    ],
  ])('%o frame number 4', (kind, address) => {
    expect(previewFrameAddress(kind, theme, 4)).toBe(address);
  });
});

describe('acceptPreviewMessage', () => {
  it('hears a frame only from its own window, its own origin and with the marker', () => {
    const frame = createPreviewFrame(document, { kind: 'doc', id: 'x' }, theme);
    document.body.appendChild(frame.element);
    const own = frame.element.contentWindow as Window;
    const sibling = createPreviewFrame(document, { kind: 'doc', id: 'x' }, theme);
    document.body.appendChild(sibling.element);
    const data = { type: 'ready', __qv: 1 };
    const cases: [Partial<MessageEventInit>, boolean][] = [
      [{ source: own, origin: frame.origin, data }, true],
      [{ source: sibling.element.contentWindow, origin: frame.origin, data }, false],
      [{ source: own, origin: sibling.origin, data }, false],
      [{ source: own, origin: previewFrameOrigin('doc', frame.number).replace('f', 'c'), data }, false],
      [{ source: own, origin: frame.origin, data: { type: 'ready', __qv: true } }, false],
      [{ source: own, origin: frame.origin, data: { __qv: 1 } }, false],
      [{ source: null, origin: frame.origin, data }, false],
    ];
    for (const [init, accepted] of cases) {
      const event = new MessageEvent('message', init as MessageEventInit);
      expect(acceptPreviewMessage(event, frame) !== undefined).toBe(accepted);
    }
    frame.element.remove();
    sibling.element.remove();
  });
});

describe('inline frames outside the shell', () => {
  beforeEach(() => removeInternals());

  it('inline the bootstrap with the theme as an attribute, escaping what would end the element', () => {
    const tag = inlineBootScript(
      'doc',
      { dark: false, vars: { font: 'a"b<c&d' } },
      'if (s === "</script>") x(/<\/SCRIPT>/);',
    );
    expect(tag).toBe(
      '<script data-mode="doc" data-theme="{&quot;dark&quot;:false,&quot;vars&quot;:{&quot;font&quot;:&quot;a\\&quot;b&lt;c&amp;d&quot;}}">' +
        'if (s === "<\\/script>") x(/<\\/SCRIPT>/);</script>',
    );
  });

  it.each([
    ['<!DOCTYPE html><p>x</p>', '<!DOCTYPE html>[B]<p>x</p>'],
    ['<p>no doctype</p>', '[B]<p>no doctype</p>'],
    ['<!-- c --><!doctype html >\n<p>', '<!-- c --><!doctype html >[B]\n<p>'],
    ['<!doctype html', '[B]<!doctype html'],
  ])('put the bootstrap after the doctype: %j', (html, expected) => {
    expect(insertAfterDoctype(html, '[B]')).toBe(expected);
  });

  it('carry stream pages, stored documents and a missing document inline, with an opaque origin', async () => {
    const stream = streamFrameSource(theme);
    expect(stream).toMatchObject({ origin: 'null' });
    expect('srcdoc' in stream && stream.srcdoc).toMatch(
      /^<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1"><script data-mode="stream" data-theme="[^"]+">[^]*<\/script><\/head><body><\/body><\/html>$/,
    );
    await putPreviewDoc('inline_doc', '<!doctype html><h1>Hi</h1>');
    const doc = docFrameSource('inline_doc', theme);
    expect('srcdoc' in doc && doc.srcdoc).toMatch(
      /^<!doctype html><script data-mode="doc"[^>]*>[^]*<\/script><h1>Hi<\/h1>$/,
    );
    expect(docFrameSource('gone', theme)).toEqual({
      srcdoc: '<!doctype html><p>This preview is no longer in memory.</p>',
      origin: 'null',
    });
  });

  it('sandbox the frame without same-origin, hear it by its window and post to it by window', () => {
    const frame = createPreviewFrame(document, { kind: 'stream' }, theme);
    document.body.appendChild(frame.element);
    expect(frame.element.getAttribute('sandbox')).toBe('allow-scripts');
    expect(frame.element.hasAttribute('src')).toBe(false);
    expect(frame.origin).toBe('null');
    const own = frame.element.contentWindow as Window;
    const data = { type: 'ready', __qv: 1 };
    expect(acceptPreviewMessage(new MessageEvent('message', { source: own, origin: 'null', data }), frame)).toEqual(
      data,
    );
    expect(
      acceptPreviewMessage(new MessageEvent('message', { source: window, origin: 'null', data }), frame),
    ).toBeUndefined();
    expect(
      acceptPreviewMessage(new MessageEvent('message', { source: own, origin: 'https://example.com', data }), frame),
    ).toBeUndefined();
    const postMessage = vi.spyOn(own, 'postMessage').mockImplementation(() => undefined);
    postToPreviewFrame(frame, { type: 'render', html: '<p>' });
    expect(postMessage).toHaveBeenCalledWith({ type: 'render', html: '<p>', __qv: 1 }, '*', []);
    frame.element.remove();
  });
});
