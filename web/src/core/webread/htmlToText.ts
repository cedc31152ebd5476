/** HTML to markdown-like text, and the checks that tell a readable page from a shell or a refusal. */
import type { WebFetchAnswer } from './fetch';

export interface PageText {
  title: string;
  text: string;
}

const REMOVED =
  'script, style, noscript, svg, iframe, object, embed, template, nav, header, footer, aside, [aria-hidden="true"]';
const NOISE = /cookie|sidebar|advert/i;
const CONTENT_ROOTS = ['main', 'article', '[role="main"]', '#readme', '.markdown-body'];
const WRAPPED = new Set([
  'P',
  'DIV',
  'SECTION',
  'BLOCKQUOTE',
  'TABLE',
  'TR',
  'UL',
  'OL',
  'DL',
  'DT',
  'DD',
  'FIGURE',
  'FIGCAPTION',
]);

/** Collapses blanks and blank lines and hides inline base64 payloads. */
export function normalizePageText(text: string): string {
  return text
    .replace(/data:[^\s,;"'()]*;base64,[A-Za-z0-9+/=]{32,}/g, '[base64 data omitted]')
    .replace(/\u00a0/g, ' ')
    .replace(/[ \t]+/g, ' ')
    .replace(/ *\n */g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

function resolveLink(href: string, base: string): string {
  try {
    return new URL(href, base || undefined).href;
  } catch {
    return href;
  }
}

function convert(node: Node, base: string, inPre: boolean): string {
  if (node.nodeType === 3) return node.textContent ?? '';
  if (node.nodeType !== 1) return '';
  const el = node as Element;
  const tag = el.tagName.toUpperCase();
  const children = () => Array.from(el.childNodes, (child) => convert(child, base, inPre || tag === 'PRE')).join('');
  switch (tag) {
    case 'BR':
      return '\n';
    case 'HR':
      return '\n---\n';
    case 'H1':
    case 'H2':
    case 'H3':
    case 'H4':
    case 'H5':
    case 'H6': {
      const text = children().replace(/\s+/g, ' ').trim();
      return text ? `\n\n${'#'.repeat(Number(tag[1]))} ${text}\n\n` : '';
    }
    case 'PRE': {
      const text = el.textContent ?? '';
      return text.trim() ? `\n\n\`\`\`\n${text.replace(/\n+$/, '')}\n\`\`\`\n\n` : '';
    }
    case 'CODE': {
      if (inPre) return el.textContent ?? '';
      const text = (el.textContent ?? '').trim();
      return text ? `\`${text}\`` : '';
    }
    case 'LI': {
      const text = children().replace(/\n+/g, ' ').trim();
      return text ? `\n- ${text}` : '';
    }
    case 'A': {
      const text = children().trim();
      const href = (el.getAttribute('href') ?? '').trim();
      if (!text) return '';
      if (!href || href.startsWith('#') || /^javascript:/i.test(href)) return text;
      const target = resolveLink(href, base);
      return target ? `[${text}](${target})` : text;
    }
    case 'IMG': {
      const alt = (el.getAttribute('alt') ?? '').trim();
      return alt ? `(image: ${alt})` : '';
    }
    case 'TD':
    case 'TH':
      return ` ${children().replace(/\n+/g, ' ').trim()} |`;
    default: {
      const text = children();
      if (!text) return '';
      return WRAPPED.has(tag) ? `\n${text}\n` : text;
    }
  }
}

function hasNoiseName(el: Element): boolean {
  return NOISE.test(el.getAttribute('class') ?? '') || NOISE.test(el.getAttribute('id') ?? '');
}

export function htmlToText(html: string, base: string): PageText {
  if (typeof DOMParser === 'undefined') return { title: '', text: normalizePageText(html.replace(/<[^>]*>/g, ' ')) };
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const title = (doc.querySelector('title')?.textContent ?? '').trim();
  for (const el of Array.from(doc.querySelectorAll(REMOVED))) el.remove();
  for (const el of Array.from(doc.querySelectorAll('[class], [id]'))) if (hasNoiseName(el)) el.remove();
  let root: Element | null = null;
  for (const selector of CONTENT_ROOTS) {
    const candidate = doc.querySelector(selector);
    if (candidate && (candidate.textContent ?? '').trim().length > 200) {
      root = candidate;
      break;
    }
  }
  root ??= doc.body ?? doc.documentElement;
  return { title, text: root ? normalizePageText(convert(root, base, false)) : '' };
}

export function plainTextPage(text: string): PageText {
  return { title: '', text };
}

const APP_SHELL_MARKERS = ['react-app.embeddedData', '__NEXT_DATA__', 'id="__nuxt"', 'data-reactroot', 'ng-version='];

/** A page whose HTML is large but whose text is tiny, and which a script renders. */
export function looksLikeAppShell(answer: Pick<WebFetchAnswer, 'isHtml' | 'body'>, text: string): boolean {
  return (
    answer.isHtml &&
    answer.body.length > 50_000 &&
    text.length < 1_500 &&
    APP_SHELL_MARKERS.some((marker) => answer.body.includes(marker))
  );
}

const ERROR_PAGE =
  /captcha|verify you are human|access denied|are you a robot|enable javascript|just a moment|page not found|doesn't exist|does not exist|未找到您所要查找|找不到页面|页面不存在|we couldn.t find/i;

/** A block, challenge or not-found page rather than content. */
export function looksLikeErrorPage(text: string): boolean {
  return ERROR_PAGE.test(text.slice(0, 1_500));
}
