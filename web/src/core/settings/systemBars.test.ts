import { FakeShell } from '../../../test/fakeShell';

/** A 1x1 canvas that understands #rrggbb, rgb() and rgba() and blends alpha over the pixel. */
function fakeCanvas() {
  let pixel = [0, 0, 0];
  let fill = '#000000';
  const parse = (text: string): [number, number, number, number] | null => {
    const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
    if (hex) return [parseInt(hex[1]!, 16), parseInt(hex[2]!, 16), parseInt(hex[3]!, 16), 1];
    const rgb = /^rgba?\((\d+),\s*(\d+),\s*(\d+)(?:,\s*([\d.]+))?\)$/.exec(text);
    if (rgb) return [+rgb[1]!, +rgb[2]!, +rgb[3]!, rgb[4] === undefined ? 1 : +rgb[4]];
    return null;
  };
  const ctx = {
    get fillStyle() {
      return fill;
    },
    set fillStyle(value: string) {
      if (parse(value)) fill = value;
    },
    fillRect() {
      const [r, g, b, a] = parse(fill)!;
      pixel = [r, g, b].map((c, i) => Math.round(c * a + pixel[i]! * (1 - a)));
    },
    getImageData: () => ({ data: [...pixel, 255] }),
  };
  HTMLCanvasElement.prototype.getContext = (() => ctx) as never;
}

// Each case starts a page: the colour last sent and the measuring canvas are kept per page load.
let bars: typeof import('./systemBars');
let host: typeof import('../host/nativeHost');
beforeEach(async () => {
  fakeCanvas();
  vi.resetModules();
  bars = await import('./systemBars');
  host = await import('../host/nativeHost');
});

describe('system bars and launch background', () => {
  test('cssColorToHex reads opaque colours and refuses translucent or unreadable ones', () => {
    expect(bars.cssColorToHex('rgb(3, 3, 4)')).toBe('#030304');
    expect(bars.cssColorToHex('rgba(3, 3, 4, 0.5)')).toBeUndefined();
    expect(bars.cssColorToHex('not a colour')).toBeUndefined();
  });

  test('the same body colour is sent once; a failed send is retried next time', async () => {
    let fail = true;
    const shell = new FakeShell()
      .on('platform_capabilities', () => ({ os: 'linux', family: 'desktop' }))
      .on('launch_background_set', () => {
        if (fail) throw 'app data dir unavailable';
        return null;
      });
    await host.refreshCapabilities();
    document.body.style.backgroundColor = 'rgb(3, 3, 4)';
    bars.applySystemBars();
    await vi.waitFor(() => expect(shell.callsOf('launch_background_set')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    fail = false;
    bars.applySystemBars();
    bars.applySystemBars();
    await vi.waitFor(() => expect(shell.callsOf('launch_background_set')).toHaveLength(2));
    expect(shell.callsOf('launch_background_set')[1]!.args).toEqual({ color: '#030304' });
    document.body.style.backgroundColor = '';
  });

  test("the mobile bars keep a page's override through later applications until it is cleared", () => {
    const applied: [string, boolean][] = [];
    (globalThis as { QuorvikSystemBars?: unknown }).QuorvikSystemBars = {
      apply: (color: string, dark: boolean) => void applied.push([color, dark]),
    };
    try {
      document.body.style.backgroundColor = 'rgb(250, 250, 250)';
      bars.setSystemBarsOverride({ color: '#030304', dark: true });
      // A scheme change or an appearance update applies the bars again while the page shows.
      bars.applySystemBars();
      expect(applied).toEqual([
        ['#030304', true],
        ['#030304', true],
      ]);
      bars.setSystemBarsOverride(null);
      expect(applied.at(-1)).toEqual(['#fafafa', false]);
      // A fresh page load starts without one.
      expect(document.documentElement.dataset.systemBarsColor).toBeUndefined();
    } finally {
      delete (globalThis as { QuorvikSystemBars?: unknown }).QuorvikSystemBars;
      document.body.style.backgroundColor = '';
    }
  });
});
