import { t } from '../i18n/i18n';

export type ColorScheme = 'dark' | 'light' | 'system';
export type VisualTheme = 'workbench' | 'liquid-glass' | 'codex';
export type Brand = 'gold' | 'cyan' | 'teal' | 'indigo' | 'violet' | 'magenta';
export const DEFAULT_VISUAL_THEME: VisualTheme = 'workbench';
export const DEFAULT_BRAND: Brand = 'indigo';

interface VisualThemeDef {
  value: VisualTheme;
  layout: 'workbench' | 'codex';
  phoneChrome: 'grid' | 'floating';
  key: string;
  desktopOnly?: boolean;
}

const THEME_DEFS: VisualThemeDef[] = [
  { value: 'workbench', layout: 'workbench', phoneChrome: 'grid', key: 'workbench' },
  { value: 'liquid-glass', layout: 'workbench', phoneChrome: 'floating', key: 'liquidGlass' },
  { value: 'codex', layout: 'codex', phoneChrome: 'grid', key: 'codex' },
];

export const VISUAL_THEMES = THEME_DEFS.map((def) => ({
  value: def.value,
  layout: def.layout,
  phoneChrome: def.phoneChrome,
  desktopOnly: def.desktopOnly === true,
  get label() {
    return t(`system:theme.${def.key}.label`);
  },
  get description() {
    return t(`system:theme.${def.key}.description`);
  },
}));

export const BRAND_OPTIONS = (['gold', 'cyan', 'teal', 'indigo', 'violet', 'magenta'] as const).map((value) => ({
  value,
  get label() {
    return t(`system:theme.brand.${value}`);
  },
}));

export function normalizeTheme(value: unknown): ColorScheme {
  return value === 'dark' || value === 'light' || value === 'system' ? value : 'light';
}

export function normalizeBrand(value: unknown): Brand {
  return BRAND_OPTIONS.some((b) => b.value === value) ? (value as Brand) : DEFAULT_BRAND;
}

export function normalizeVisualTheme(value: unknown): VisualTheme {
  return THEME_DEFS.some((s) => s.value === value) ? (value as VisualTheme) : DEFAULT_VISUAL_THEME;
}

function darkQuery(): MediaQueryList | null {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return null;
  try {
    return window.matchMedia('(prefers-color-scheme: dark)');
  } catch {
    return null;
  }
}

export function resolveColorScheme(scheme: unknown): 'dark' | 'light' | string {
  if (scheme !== 'system') return scheme as string;
  const query = darkQuery();
  return query && !query.matches ? 'light' : 'dark';
}

function root(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.documentElement;
}

export function withThemeSwitch(change: () => void): void {
  const el = root();
  if (!el) {
    change();
    return;
  }
  el.setAttribute('data-theme-switching', '');
  try {
    change();
    // Forces style computation while transitions are suppressed.
    void getComputedStyle(el).color;
  } finally {
    const clear = () => el.removeAttribute('data-theme-switching');
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(clear);
    else setTimeout(clear, 0);
  }
}

let schemeListener: { query: MediaQueryList; handler: (e: MediaQueryListEvent) => void } | null = null;
/** Applies the scheme; under "system", `onSchemeChange` runs after each system change (the system bars follow the page colour). */
export function applyColorScheme(scheme: unknown, onSchemeChange: () => void): string {
  if (schemeListener) {
    schemeListener.query.removeEventListener('change', schemeListener.handler);
    schemeListener = null;
  }
  const query = darkQuery();
  if (scheme === 'system' && query) {
    const handler = (event: MediaQueryListEvent) => {
      withThemeSwitch(() => root()?.classList.toggle('dark', event.matches));
      onSchemeChange();
    };
    query.addEventListener('change', handler);
    schemeListener = { query, handler };
  }
  const effective = resolveColorScheme(scheme);
  withThemeSwitch(() => root()?.classList.toggle('dark', effective === 'dark'));
  return effective;
}

export function isVisualThemeAllowed(value: unknown, family: string): boolean {
  const def = THEME_DEFS.find((s) => s.value === value);
  if (!def) return false;
  return !(def.desktopOnly && family === 'mobile');
}

export function resolveVisualTheme(value: unknown, family: string): VisualTheme {
  return isVisualThemeAllowed(value, family) ? normalizeVisualTheme(value) : DEFAULT_VISUAL_THEME;
}

export function visualThemeLayout(value: unknown): 'workbench' | 'codex' {
  return THEME_DEFS.find((s) => s.value === value)?.layout ?? 'workbench';
}

export function visualThemePhoneChrome(value: unknown): 'grid' | 'floating' {
  return THEME_DEFS.find((s) => s.value === value)?.phoneChrome ?? 'grid';
}

/** Applies the theme and its layout; `followLayout` tells the native window whether the layout is codex. */
export function applyVisualTheme(value: unknown, family: string, followLayout: (codex: boolean) => void): VisualTheme {
  const theme = resolveVisualTheme(value, family);
  const layout = visualThemeLayout(theme);
  withThemeSwitch(() => {
    const el = root();
    if (!el) return;
    if (theme === 'workbench') el.removeAttribute('data-theme');
    else el.setAttribute('data-theme', theme);
    if (layout === 'workbench') el.removeAttribute('data-layout');
    else el.setAttribute('data-layout', layout);
  });
  followLayout(layout === 'codex');
  return theme;
}

export function applyBrand(brand: unknown): void {
  const value = normalizeBrand(brand);
  withThemeSwitch(() => {
    const el = root();
    if (!el) return;
    if (value === DEFAULT_BRAND) el.removeAttribute('data-brand');
    else el.setAttribute('data-brand', value);
  });
}
