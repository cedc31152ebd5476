import { acceptPreviewMessage, createPreviewFrame, previewFrameAddress, previewFrameOrigin } from './frames';

const theme = { dark: true, vars: { bg: '#000' } };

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
