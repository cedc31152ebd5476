/** Clipping of long pages: a preview for the model and the whole text saved where it can read on. */
import { fetchWebPage, writePageSnapshot } from './fetch';
import { htmlToText, looksLikeAppShell, plainTextPage } from './htmlToText';

export const PAGE_TEXT_LIMIT = 24_000;
const PREVIEW_CHARS = 6_000;
const MAX_HEADINGS = 40;

export interface ReadPage {
  url: string;
  finalUrl: string;
  title: string;
  text: string;
  bytes: number;
  contentType: string;
  truncated: boolean;
  savedTo?: string;
  totalChars?: number;
  totalLines?: number;
  crossHostRedirect?: string;
  shell?: boolean;
}

export interface PageToClip {
  url: string;
  finalUrl: string;
  title: string;
  text: string;
  bytes: number;
  contentType?: string;
  isHtml?: boolean;
  sourceTruncated?: boolean;
}

const grouped = (n: number) => n.toLocaleString('en-US');
const two = (n: number) => String(n).padStart(2, '0');

function slugOf(finalUrl: string): string {
  let source = finalUrl;
  try {
    const parsed = new URL(finalUrl);
    source = parsed.host + parsed.pathname;
  } catch {
    // an address that does not parse is slugged as written
  }
  return source
    .replace(/[^A-Za-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 48);
}

export function snapshotFileName(finalUrl: string, now = new Date(), random = Math.random): string {
  const stamp =
    `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}` +
    `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  const slug = slugOf(finalUrl);
  let tail = '';
  for (let i = 0; i < 4; i++) tail += Math.floor(random() * 36).toString(36);
  return `page-${stamp}-${slug ? `${slug}-` : ''}${tail}.md`;
}

function headingIndex(contents: string): string {
  const headings: string[] = [];
  let more = false;
  contents.split('\n').forEach((line, index) => {
    if (!/^#{1,6} \S/.test(line)) return;
    if (headings.length >= MAX_HEADINGS) more = true;
    else headings.push(`L${index + 1} ${line.slice(0, 80)}`);
  });
  if (headings.length === 0) return '';
  return (
    '\n\nHeading index of the saved file (L<n> = line number for read_file offset):\n' +
    headings.join('\n') +
    (more ? '\n… (more headings below; grep the file for the rest)' : '')
  );
}

export async function clipPageText(page: PageToClip, limit = PAGE_TEXT_LIMIT): Promise<ReadPage> {
  const base = {
    url: page.url,
    finalUrl: page.finalUrl,
    title: page.title,
    bytes: page.bytes,
    contentType: page.contentType ?? '',
  };
  if (page.text.length <= limit) return { ...base, text: page.text, truncated: !!page.sourceTruncated };
  const contents = `${page.title ? `# ${page.title}\n` : ''}Source: ${page.finalUrl}\n\n${page.text}`;
  let saved: unknown;
  try {
    saved = await writePageSnapshot(snapshotFileName(page.finalUrl), contents);
  } catch {
    saved = undefined;
  }
  if (typeof saved !== 'string' || !saved) {
    return {
      ...base,
      text:
        page.text.slice(0, limit) +
        '\n\n[Page truncated: the content above is incomplete. For the rest, use a more specific URL (anchor / sub-page), or download it with run_shell and read it with read_file]',
      truncated: true,
    };
  }
  const totalChars = contents.length;
  const totalLines = contents.split('\n').length;
  const shown = Math.min(PREVIEW_CHARS, limit);
  const note =
    `\n\n[Preview ends here — that was only the first ${grouped(shown)} chars. The full page (${grouped(totalChars)} chars, ${grouped(totalLines)} lines) is saved to:\n` +
    `${saved}\n` +
    (page.sourceTruncated
      ? 'Note: the source exceeded the 10 MB fetch cap, so even the saved file is incomplete.\n'
      : '') +
    `Read on with read_file(path, offset=<line>, limit=…) or search it with grep(pattern, path="${saved}") — do not re-fetch the URL.]` +
    (page.isHtml ? headingIndex(contents) : '');
  return {
    ...base,
    text: page.text.slice(0, shown) + note,
    truncated: true,
    savedTo: saved,
    totalChars,
    totalLines,
  };
}

export async function readWebPage(
  url: string,
  options: { allowLocal?: boolean; limit?: number } = {},
): Promise<ReadPage> {
  const answer = await fetchWebPage(url, options.allowLocal ?? false);
  if (answer.crossHostRedirect) {
    return {
      url: answer.url,
      finalUrl: answer.finalUrl,
      title: '',
      text: '',
      bytes: 0,
      truncated: false,
      contentType: answer.contentType,
      crossHostRedirect: answer.crossHostRedirect,
    };
  }
  const converted = answer.isHtml ? htmlToText(answer.body, answer.finalUrl) : plainTextPage(answer.body);
  const page = await clipPageText(
    {
      url: answer.url,
      finalUrl: answer.finalUrl,
      title: converted.title,
      text: converted.text,
      bytes: answer.bytes,
      contentType: answer.contentType,
      isHtml: answer.isHtml,
      sourceTruncated: answer.truncated,
    },
    options.limit ?? PAGE_TEXT_LIMIT,
  );
  return { ...page, shell: looksLikeAppShell(answer, converted.text) };
}
