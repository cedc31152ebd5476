// The preview theme inside a frame: `--qv-…` variables, the label texts and the base rules.
import type { PreviewTheme } from '../protocol';

export function themeCss(theme: PreviewTheme, withPlaceholder: boolean): string {
  let vars = '';
  for (const name of Object.keys(theme.vars || {})) vars += '--qv-' + name + ':' + String(theme.vars[name]) + ';';
  const text = theme.text || {};
  for (const name of Object.keys(text)) vars += '--qv-t-' + name + ':' + JSON.stringify(String(text[name])) + ';';
  let css =
    ':root{' +
    vars +
    'color-scheme:' +
    (theme.dark ? 'dark' : 'light') +
    ';}' +
    'html,body{background:var(--qv-bg)}' +
    'body{color:var(--qv-fg);font-family:var(--qv-font);-webkit-font-smoothing:antialiased;overflow-wrap:anywhere}' +
    'a{color:var(--qv-accent)}' +
    '@layer base{img,svg,video,canvas{max-width:100%}th{text-align:start}' +
    'td,th{overflow-wrap:break-word;padding:4px 12px 4px 0}td:last-child,th:last-child{padding-right:0}' +
    'th{word-break:keep-all}';
  if (withPlaceholder) {
    css +=
      '.qv-island-pending{min-height:96px;margin:8px 0;border-radius:var(--qv-radius);' +
      'background:linear-gradient(90deg,var(--qv-surface),var(--qv-surface-2),var(--qv-surface));' +
      'background-size:200% 100%;animation:qv-shimmer 1.4s linear infinite}' +
      '@keyframes qv-shimmer{from{background-position:200% 0}to{background-position:-200% 0}}' +
      '@media (prefers-reduced-motion:reduce){.qv-island-pending{animation:none}}';
  }
  return css + '}';
}

/** A theme from JSON text; nothing when it is malformed. */
export function parseTheme(text: string | null | undefined): PreviewTheme | undefined {
  if (!text) return undefined;
  try {
    const v = JSON.parse(text) as unknown;
    if (!v || typeof v !== 'object') return undefined;
    const t = v as Partial<PreviewTheme>;
    if (typeof t.dark !== 'boolean' || !t.vars || typeof t.vars !== 'object') return undefined;
    return { dark: t.dark, vars: t.vars, text: t.text && typeof t.text === 'object' ? t.text : undefined };
  } catch {
    return undefined;
  }
}

export function applyTheme(doc: Document, theme: PreviewTheme): void {
  let style = doc.querySelector('style[data-qv-theme-vars]');
  if (!style) {
    style = doc.createElement('style');
    style.setAttribute('data-qv-theme-vars', '');
    (doc.head || doc.documentElement).appendChild(style);
  }
  style.textContent = themeCss(theme, true);
  doc.documentElement.setAttribute('data-qv-theme', theme.dark ? 'dark' : 'light');
}
