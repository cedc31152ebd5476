import { t } from '../i18n/i18n';

export type FontKind = 'mono' | 'sans';

export interface FontEntry {
  id: string;
  label: string;
  family: string;
  aliases?: string[];
  bundled?: boolean;
  hint?: string;
}

interface FontDef {
  id: string;
  label: string;
  nameKey?: string;
  family: string;
  aliases?: string[];
  bundled?: boolean;
  hintKey?: string;
}

export const UI_FALLBACK_STACK =
  "'app-cjk-guard', -apple-system, BlinkMacSystemFont, 'Segoe UI Variable Text', 'Segoe UI', system-ui, 'PingFang SC', 'HarmonyOS Sans SC', 'Microsoft YaHei UI', 'Noto Sans CJK SC', 'Source Han Sans SC', sans-serif";
export const CODE_FALLBACK_STACK =
  "'app-cjk-guard', ui-monospace, 'SF Mono', Menlo, 'PingFang SC', 'Microsoft YaHei UI', monospace";

const MONO_DEFS: FontDef[] = [
  {
    id: 'jetbrains-mono',
    label: 'JetBrains Mono',
    family: 'JetBrains Mono Variable',
    bundled: true,
    hintKey: 'bundledDefault',
  },
  { id: 'fira-code', label: 'Fira Code', family: 'Fira Code Variable', bundled: true, hintKey: 'bundledLigatures' },
  {
    id: 'source-code-pro',
    label: 'Source Code Pro',
    family: 'Source Code Pro Variable',
    bundled: true,
    hintKey: 'bundled',
  },
  { id: 'geist-mono', label: 'Geist Mono', family: 'Geist Mono Variable', bundled: true, hintKey: 'bundled' },
  {
    id: 'cascadia-code',
    label: 'Cascadia Code',
    family: 'Cascadia Code',
    aliases: ['Cascadia Mono', 'Cascadia Code NF', 'Cascadia Mono NF', 'Cascadia Code PL'],
    hintKey: 'cascadia',
  },
  { id: 'sf-mono', label: 'SF Mono', family: 'SF Mono', aliases: ['SFMono-Regular'] },
  { id: 'menlo', label: 'Menlo', family: 'Menlo' },
  { id: 'monaco', label: 'Monaco', family: 'Monaco' },
  { id: 'consolas', label: 'Consolas', family: 'Consolas' },
  {
    id: 'maple-mono',
    label: 'Maple Mono',
    family: 'Maple Mono',
    aliases: ['Maple Mono NF', 'Maple Mono SC NF', 'Maple Mono NF CN'],
  },
  {
    id: 'sarasa-term',
    label: 'Sarasa Term SC',
    nameKey: 'sarasaTerm',
    family: 'Sarasa Term SC',
    aliases: ['Sarasa Mono SC'],
  },
  { id: 'iosevka', label: 'Iosevka', family: 'Iosevka', aliases: ['Iosevka Term', 'Iosevka Fixed'] },
  { id: 'monaspace', label: 'Monaspace Neon', family: 'Monaspace Neon' },
  { id: 'commit-mono', label: 'Commit Mono', family: 'Commit Mono' },
  { id: 'victor-mono', label: 'Victor Mono', family: 'Victor Mono' },
  { id: 'ibm-plex-mono', label: 'IBM Plex Mono', family: 'IBM Plex Mono' },
  { id: 'hack', label: 'Hack', family: 'Hack' },
];

const SANS_DEFS: FontDef[] = [
  {
    id: 'pingfang',
    label: 'PingFang SC',
    nameKey: 'pingfang',
    family: 'PingFang SC',
    aliases: ['PingFang TC', 'PingFang HK'],
  },
  { id: 'hiragino-sans-gb', label: 'Hiragino Sans GB', nameKey: 'hiraginoSansGb', family: 'Hiragino Sans GB' },
  { id: 'heiti-sc', label: 'Heiti SC', nameKey: 'heitiSc', family: 'Heiti SC', aliases: ['STHeiti'] },
  { id: 'songti-sc', label: 'Songti SC', nameKey: 'songtiSc', family: 'Songti SC', aliases: ['STSong'] },
  { id: 'kaiti-sc', label: 'Kaiti SC', nameKey: 'kaitiSc', family: 'Kaiti SC', aliases: ['STKaiti'] },
  { id: 'yuanti-sc', label: 'Yuanti SC', nameKey: 'yuantiSc', family: 'Yuanti SC', aliases: ['STYuanti'] },
  { id: 'fangsong', label: 'STFangsong', nameKey: 'fangsong', family: 'STFangsong', aliases: ['FangSong'] },
  { id: 'lantinghei', label: 'Lantinghei SC', nameKey: 'lantinghei', family: 'Lantinghei SC' },
  { id: 'hannotate', label: 'Hannotate SC', nameKey: 'hannotate', family: 'Hannotate SC' },
  { id: 'hanzipen', label: 'HanziPen SC', nameKey: 'hanzipen', family: 'HanziPen SC' },
  {
    id: 'microsoft-yahei',
    label: 'Microsoft YaHei',
    nameKey: 'microsoftYahei',
    family: 'Microsoft YaHei UI',
    aliases: ['Microsoft YaHei'],
  },
  { id: 'simsun', label: 'SimSun', nameKey: 'simsun', family: 'SimSun', aliases: ['NSimSun'] },
  { id: 'deng-xian', label: 'DengXian', nameKey: 'dengXian', family: 'DengXian' },
  {
    id: 'noto-sans-sc',
    label: 'Noto Sans SC',
    nameKey: 'notoSansSc',
    family: 'Noto Sans SC',
    aliases: ['Source Han Sans SC', 'Noto Sans CJK SC', 'Source Han Sans CN'],
  },
  {
    id: 'noto-serif-sc',
    label: 'Noto Serif SC',
    nameKey: 'notoSerifSc',
    family: 'Noto Serif SC',
    aliases: ['Source Han Serif SC', 'Source Han Serif CN'],
  },
  {
    id: 'lxgw-wenkai',
    label: 'LXGW WenKai',
    nameKey: 'lxgwWenkai',
    family: 'LXGW WenKai',
    aliases: ['LXGW WenKai GB', 'LXGW WenKai Screen', 'LXGW WenKai Mono'],
  },
  { id: 'harmonyos-sans', label: 'HarmonyOS Sans SC', family: 'HarmonyOS Sans SC' },
  { id: 'misans', label: 'MiSans', family: 'MiSans', aliases: ['MiSans VF'] },
  { id: 'oppo-sans', label: 'OPPO Sans', family: 'OPPO Sans', aliases: ['OPPOSans'] },
  {
    id: 'alibaba-puhuiti',
    label: 'Alibaba PuHuiTi',
    nameKey: 'alibabaPuhuiti',
    family: 'Alibaba PuHuiTi 3.0',
    aliases: ['Alibaba PuHuiTi', 'Alibaba PuHuiTi 2.0'],
  },
  {
    id: 'smiley-sans',
    label: 'Smiley Sans',
    nameKey: 'smileySans',
    family: 'Smiley Sans',
    aliases: ['Smiley Sans Oblique'],
  },
  {
    id: 'sarasa-gothic',
    label: 'Sarasa Gothic SC',
    nameKey: 'sarasaGothic',
    family: 'Sarasa Gothic SC',
    aliases: ['Sarasa UI SC'],
  },
  {
    id: 'source-han-sans-hw',
    label: 'Source Han Sans HW',
    nameKey: 'sourceHanSansHw',
    family: 'Source Han Sans HW SC',
  },
  { id: 'inter', label: 'Inter', family: 'Inter', aliases: ['Inter Variable', 'Inter Display'], hintKey: 'inter' },
  { id: 'sf-pro', label: 'SF Pro', family: 'SF Pro Text', aliases: ['SF Pro Display', 'SF Pro'] },
  { id: 'helvetica-neue', label: 'Helvetica Neue', family: 'Helvetica Neue' },
  { id: 'avenir-next', label: 'Avenir Next', family: 'Avenir Next' },
  { id: 'optima', label: 'Optima', family: 'Optima' },
  { id: 'georgia', label: 'Georgia', family: 'Georgia' },
  { id: 'segoe-ui', label: 'Segoe UI', family: 'Segoe UI Variable Text', aliases: ['Segoe UI'] },
  { id: 'roboto', label: 'Roboto', family: 'Roboto', aliases: ['Roboto Flex'] },
  { id: 'open-sans', label: 'Open Sans', family: 'Open Sans' },
  { id: 'ibm-plex-sans', label: 'IBM Plex Sans', family: 'IBM Plex Sans' },
  { id: 'source-sans', label: 'Source Sans 3', family: 'Source Sans 3', aliases: ['Source Sans Pro'] },
];

/** Labels and hints are read through the translation each time, so they follow the language. */
function entry(def: FontDef, hintKey?: string): FontEntry {
  const result: FontEntry = {
    id: def.id,
    family: def.family,
    get label() {
      return def.nameKey ? t(`system:font.name.${def.nameKey}`) : def.label || def.family;
    },
  } as FontEntry;
  if (def.aliases) result.aliases = def.aliases;
  if (def.bundled) result.bundled = true;
  const key = hintKey ?? def.hintKey;
  if (key) Object.defineProperty(result, 'hint', { enumerable: true, get: () => t(`system:font.hint.${key}`) });
  return result;
}

export const CODE_FONTS: readonly FontEntry[] = MONO_DEFS.map((def) => entry(def));
export const UI_FONTS: readonly FontEntry[] = [
  entry({ id: 'system', label: '', nameKey: 'systemDefault', family: '' }, 'system'),
  ...MONO_DEFS.map((def) => entry(def, def.bundled ? 'bundledMonoUi' : 'monoUi')),
  ...SANS_DEFS.map((def) => entry(def)),
];

export const DEFAULT_CODE_FONT = 'jetbrains-mono';
export const DEFAULT_UI_FONT = 'system';

export function fontCatalogue(kind: FontKind): readonly FontEntry[] {
  return kind === 'mono' ? CODE_FONTS : UI_FONTS;
}

export function normalizeFontId(kind: FontKind, id: unknown): string {
  return fontCatalogue(kind).some((f) => f.id === id)
    ? (id as string)
    : kind === 'mono'
      ? DEFAULT_CODE_FONT
      : DEFAULT_UI_FONT;
}

export function fontStack(kind: FontKind, id: unknown): string {
  const normalized = normalizeFontId(kind, id);
  const font = fontCatalogue(kind).find((f) => f.id === normalized)!;
  const fallback = kind === 'mono' ? CODE_FALLBACK_STACK : UI_FALLBACK_STACK;
  if (!font.family) return fallback;
  const names = [font.family, ...(font.aliases ?? [])].map((name) => `'${name.replace(/'/g, '')}'`);
  return `${names.join(', ')}, ${fallback}`;
}

// Installed-font detection by text width, cached per page.

const SAMPLE = 'mmmmmmmmmmlliWWWW0Oo般安永宽';
const GENERICS = ['monospace', 'sans-serif', 'serif'] as const;
let context: CanvasRenderingContext2D | null | undefined;
const genericWidths = new Map<string, number>();
const installedCache = new Map<string, boolean>();

function measureContext(): CanvasRenderingContext2D | null {
  if (context !== undefined) return context;
  if (typeof document === 'undefined') return null;
  try {
    context = document.createElement('canvas').getContext('2d');
  } catch {
    context = null;
  }
  return context;
}

function width(ctx: CanvasRenderingContext2D, stack: string): number {
  ctx.font = `72px ${stack}`;
  return ctx.measureText(SAMPLE).width;
}

export function isFontInstalled(name: string): boolean {
  const cached = installedCache.get(name);
  if (cached !== undefined) return cached;
  const ctx = measureContext();
  if (!ctx) return false;
  let installed = false;
  for (const generic of GENERICS) {
    let base = genericWidths.get(generic);
    if (base === undefined) {
      base = width(ctx, generic);
      genericWidths.set(generic, base);
    }
    if (width(ctx, `'${name.replace(/'/g, '')}', ${generic}`) !== base) {
      installed = true;
      break;
    }
  }
  installedCache.set(name, installed);
  return installed;
}

export function isFontAvailable(font: FontEntry, detect = true): boolean {
  if (font.bundled || !font.family) return true;
  if (!detect) return false;
  return [font.family, ...(font.aliases ?? [])].some(isFontInstalled);
}

export function availableFonts(kind: FontKind, selectedId: string, detect = true): FontEntry[] {
  return fontCatalogue(kind).filter((f) => f.id === selectedId || isFontAvailable(f, detect));
}

function rootStyle(): CSSStyleDeclaration | null {
  return typeof document === 'undefined' ? null : document.documentElement.style;
}

export function applyFonts(uiFont: unknown, codeFont: unknown): void {
  const style = rootStyle();
  if (!style) return;
  const ui = normalizeFontId('sans', uiFont);
  const code = normalizeFontId('mono', codeFont);
  if (ui === DEFAULT_UI_FONT) style.removeProperty('--ui-font-sans');
  else style.setProperty('--ui-font-sans', fontStack('sans', ui));
  if (code === DEFAULT_CODE_FONT) style.removeProperty('--ui-font-mono');
  else style.setProperty('--ui-font-mono', fontStack('mono', code));
}

export const BODY_FONT_SIZES = [13, 14, 15, 16, 17, 18] as const;
export const CODE_FONT_SIZES = [12, 13, 14, 15, 16] as const;

export function normalizeBodyFontSize(value: unknown): number {
  if (value === 'large') return 16;
  return (BODY_FONT_SIZES as readonly unknown[]).includes(value) ? (value as number) : 15;
}

export function normalizeCodeFontSize(value: unknown): number {
  return (CODE_FONT_SIZES as readonly unknown[]).includes(value) ? (value as number) : 13;
}

export function applyTextSizes(body: unknown, code: unknown): void {
  const style = rootStyle();
  if (!style) return;
  const b = normalizeBodyFontSize(body);
  const c = normalizeCodeFontSize(code);
  if (b === 15) {
    style.removeProperty('--ui-text-body');
    style.removeProperty('--ui-text-body-leading');
  } else {
    style.setProperty('--ui-text-body', `${b}px`);
    style.setProperty('--ui-text-body-leading', `${Math.round((b * 26) / 15)}px`);
  }
  if (c === 13) {
    style.removeProperty('--ui-text-code');
    style.removeProperty('--ui-text-code-leading');
  } else {
    style.setProperty('--ui-text-code', `${c}px`);
    style.setProperty('--ui-text-code-leading', `${Math.round((c * 20) / 13)}px`);
  }
}
