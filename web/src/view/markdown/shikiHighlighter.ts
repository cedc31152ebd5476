/**
 * The grammar engine behind code colouring, shared by the page and the tokenising worker: both
 * build it the same way and tokenise with the same options, so a block gets the same colours
 * wherever it was tokenised. Nothing here touches the page (no DOM, no React).
 */
import type { HighlightResult, HighlightToken } from 'streamdown';

export interface MiniHighlighter {
  loadLanguage(id: string): Promise<void>;
  codeToTokens(
    code: string,
    options: { lang: string; themes: { light: string; dark: string }; tokenizeTimeLimit?: number },
  ): { fg?: string; bg?: string; tokens: HighlightToken[][] };
}

export const THEMES: [string, string] = ['github-light', 'github-dark'];

// A line's tokenising stops at this limit and the rest of the line stays plain; a grammar's
// first use also builds its patterns, so that one gets longer rather than a cut line cached.
const LINE_LIMIT_MS = 500;
const FIRST_LINE_LIMIT_MS = 10_000;

/** Tokenises `code` as `lang` (a loaded grammar or "text"); throws what the engine throws. */
export function tokenizeWith(
  highlighter: MiniHighlighter,
  lang: string,
  code: string,
  themes: [string, string],
  firstUse: boolean,
): HighlightResult {
  const out = highlighter.codeToTokens(code, {
    lang,
    themes: { light: themes[0], dark: themes[1] },
    tokenizeTimeLimit: firstUse ? FIRST_LINE_LIMIT_MS : LINE_LIMIT_MS,
  });
  return { fg: out.fg, bg: out.bg, tokens: out.tokens };
}

export function plainResult(code: string): HighlightResult {
  return {
    fg: 'inherit',
    bg: 'transparent',
    tokens: code
      .split('\n')
      .map((line) => [{ content: line, color: 'inherit', bgColor: 'transparent', htmlStyle: {}, offset: 0 }]),
  };
}

// The themes' own text and background colours, as the engine writes them into a result.
const THEME_COLOURS: Record<string, { fg: string; bg: string }> = {
  'github-light': { fg: '#24292e', bg: '#fff' },
  'github-dark': { fg: '#e1e4e8', bg: '#24292e' },
};

/**
 * What the engine gives a plain-text block ("text", and any fence without a known grammar),
 * built without it: the themes' colours and one uncoloured token per line. Null for themes
 * whose colours are not listed here.
 */
export function textResult(code: string, themes: [string, string] = THEMES): HighlightResult | null {
  const light = THEME_COLOURS[themes[0]];
  const dark = THEME_COLOURS[themes[1]];
  if (!light || !dark) return null;
  const tokens: HighlightToken[][] = [];
  const breaks = /\r?\n/g;
  let start = 0;
  for (let m = breaks.exec(code); m; m = breaks.exec(code)) {
    tokens.push([{ content: code.slice(start, m.index), offset: start, htmlStyle: {} } as HighlightToken]);
    start = m.index + m[0].length;
  }
  tokens.push([{ content: code.slice(start), offset: start, htmlStyle: {} } as HighlightToken]);
  return { fg: `${light.fg};--shiki-dark:${dark.fg}`, bg: `${light.bg};--shiki-dark-bg:${dark.bg}`, tokens };
}

/** The last colours plus the appended text as plain tokens. */
export function extendPlain(result: HighlightResult, appended: string): HighlightResult {
  const lines = appended.split('\n');
  const tokens = result.tokens.map((line) => [...line]);
  const plain = (content: string): HighlightToken => ({
    content,
    color: 'inherit',
    bgColor: 'transparent',
    htmlStyle: {},
    offset: 0,
  });
  if (!tokens.length) tokens.push([]);
  if (lines[0]) tokens[tokens.length - 1]!.push(plain(lines[0]));
  for (const line of lines.slice(1)) tokens.push([plain(line)]);
  return { ...result, tokens };
}

export async function createShikiHighlighter(): Promise<MiniHighlighter> {
  const [{ createHighlighterCore }, { createJavaScriptRegexEngine }, { bundledLanguages }, { bundledThemes }] =
    await Promise.all([
      import('shiki/core'),
      import('shiki/engine/javascript'),
      import('shiki/langs'),
      import('shiki/themes'),
    ]);
  const core = await createHighlighterCore({
    themes: [bundledThemes['github-light'](), bundledThemes['github-dark']()],
    langs: [],
    engine: createJavaScriptRegexEngine({ forgiving: true }),
  });
  return {
    loadLanguage: async (id) => {
      const load = (bundledLanguages as Record<string, () => Promise<unknown>>)[id];
      if (!load) throw new Error(`no grammar ${id}`);
      await core.loadLanguage(load() as never);
    },
    codeToTokens: (code, opts) =>
      core.codeToTokens(code, {
        lang: opts.lang,
        themes: opts.themes,
        ...(opts.tokenizeTimeLimit !== undefined ? { tokenizeTimeLimit: opts.tokenizeTimeLimit } : {}),
      }) as never,
  };
}
