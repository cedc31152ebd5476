import { FakeShell } from '../../../test/fakeShell';
import { refreshCapabilities } from '../host/nativeHost';
import {
  applyFonts,
  applyTextSizes,
  availableFonts,
  CODE_FALLBACK_STACK,
  fontStack,
  UI_FALLBACK_STACK,
  UI_FONTS,
  CODE_FONTS,
} from './fonts';
import { applyColorScheme, applyVisualTheme, resolveColorScheme } from './theme';
import { getTitleBarMode, installTitleBar } from './titleBar';
import { normalizeZoom, stepZoom, viewportRule, zoomPercentLabel } from './zoom';

const root = () => document.documentElement;
const style = (name: string) => root().style.getPropertyValue(name);

function mockDarkQuery(matches: boolean | null) {
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const query = {
    matches: !!matches,
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) => listeners.delete(l),
  };
  vi.stubGlobal('matchMedia', matches === null ? undefined : () => query);
  return { fire: (m: boolean) => listeners.forEach((l) => l({ matches: m })), listeners };
}

afterEach(() => {
  vi.unstubAllGlobals();
  root().removeAttribute('style');
  root().className = '';
});

describe('fonts and text sizes', () => {
  test('catalogues have the listed sizes and order', () => {
    expect(CODE_FONTS).toHaveLength(17);
    expect(UI_FONTS).toHaveLength(1 + 17 + 34);
    expect(UI_FONTS[0]!.label).toBe('System default');
    expect(UI_FONTS[1]!.hint).toBe('Bundled · Monospace · CJK falls back');
  });

  test('stacks quote every name and end with the fallback', () => {
    expect(fontStack('mono', 'cascadia-code')).toBe(
      `'Cascadia Code', 'Cascadia Mono', 'Cascadia Code NF', 'Cascadia Mono NF', 'Cascadia Code PL', ${CODE_FALLBACK_STACK}`,
    );
    expect(fontStack('sans', 'system')).toBe(UI_FALLBACK_STACK);
    expect(fontStack('sans', 'nope')).toBe(UI_FALLBACK_STACK);
  });

  test('custom properties are set only away from the defaults', () => {
    applyFonts('inter', 'hack');
    expect(style('--ui-font-sans')).toContain("'Inter', 'Inter Variable', 'Inter Display'");
    expect(style('--ui-font-mono')).toContain("'Hack'");
    applyFonts('system', 'jetbrains-mono');
    expect(style('--ui-font-sans')).toBe('');
    expect(style('--ui-font-mono')).toBe('');
    applyTextSizes(17, 12);
    expect([
      style('--ui-text-body'),
      style('--ui-text-body-leading'),
      style('--ui-text-code'),
      style('--ui-text-code-leading'),
    ]).toEqual(['17px', '29px', '12px', '18px']);
    applyTextSizes(15, 13);
    expect(style('--ui-text-body') + style('--ui-text-code')).toBe('');
  });

  test('without detection only bundled fonts and the current choice are offered', () => {
    expect(availableFonts('mono', 'consolas', false).map((f) => f.id)).toEqual([
      'jetbrains-mono',
      'fira-code',
      'source-code-pro',
      'geist-mono',
      'consolas',
    ]);
  });
});

describe('colour scheme, visual theme, zoom', () => {
  test('"system" follows the media query and is "dark" without one', () => {
    mockDarkQuery(false);
    expect(resolveColorScheme('system')).toBe('light');
    mockDarkQuery(null);
    expect(resolveColorScheme('system')).toBe('dark');
  });

  test('switching from system to dark removes the media listener', () => {
    const media = mockDarkQuery(false);
    const changed = vi.fn();
    applyColorScheme('system', changed);
    expect(media.listeners.size).toBe(1);
    media.fire(true);
    expect(root().classList.contains('dark')).toBe(true);
    expect(changed).toHaveBeenCalledTimes(1);
    applyColorScheme('light', changed);
    expect(media.listeners.size).toBe(0);
    media.fire(true);
    expect(root().classList.contains('dark')).toBe(false);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  test.each([
    ['workbench', null, null],
    ['codex', 'codex', 'codex'],
    ['liquid-glass', 'liquid-glass', null],
  ])('applying %s sets theme %s and layout %s', (theme, dataTheme, layout) => {
    const followLayout = vi.fn();
    applyVisualTheme(theme, 'desktop', followLayout);
    expect(root().getAttribute('data-theme')).toBe(dataTheme);
    expect(root().getAttribute('data-layout')).toBe(layout);
    expect(followLayout).toHaveBeenCalledWith(layout === 'codex');
  });

  test('zoom steps stay in the list', () => {
    expect(stepZoom(1.5, 1)).toBe(1.5);
    expect(stepZoom(7, -1)).toBe(0.9);
    expect(zoomPercentLabel(1.25)).toBe('125%');
    expect(normalizeZoom('1')).toBe(1);
    expect(viewportRule(false, 'mobile')).toContain('user-scalable=no');
    expect(viewportRule(false, 'desktop')).not.toContain('user-scalable');
  });
});

describe('title bar', () => {
  test('a Linux desktop inside the application gets the custom bar; full screen removes it', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15');
    let fullscreen = false;
    new FakeShell()
      .on('plugin:window|is_fullscreen', () => fullscreen)
      .on('platform_capabilities', () => ({ os: 'linux', family: 'desktop' }));
    const stop = installTitleBar();
    expect(root().getAttribute('data-titlebar')).toBe('custom');
    expect(root().getAttribute('data-os')).toBe('linux');
    fullscreen = true;
    window.dispatchEvent(new Event('resize'));
    await vi.waitFor(() => expect(root().getAttribute('data-titlebar')).toBeNull());
    expect(getTitleBarMode()).toBe('none');
    fullscreen = false;
    await refreshCapabilities();
    window.dispatchEvent(new Event('resize'));
    await vi.waitFor(() => expect(getTitleBarMode()).toBe('custom'));
    stop();
    expect(root().getAttribute('data-os')).toBeNull();
  });

  test('in a plain browser there is no title-bar mode', () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0 (X11; Linux x86_64)');
    installTitleBar()();
    expect(getTitleBarMode()).toBe('none');
  });
});
