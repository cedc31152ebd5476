/** Reads a page by the first road that gives readable text: GitHub, the native fetch, PDF, the service, a browser. */
import { callNative } from '../host/callNative';
import { hasNativeHost } from '../host/nativeHost';
import { asObject, errorText, type WebReadService } from './client';
import { clipPageText, readWebPage, type ReadPage } from './clip';
import { readGithubUrl } from './githubReader';
import { htmlToText, looksLikeErrorPage } from './htmlToText';

export type ReadOutcome =
  { ok: true; via: string; page: ReadPage } | { ok: false; via: string; error: string; crossHostRedirect?: string };

const MIN_READER_TEXT = 500;
const MIN_PDF_TEXT = 200;

export async function readUrlWithFallbacks(url: string, client: WebReadService): Promise<ReadOutcome> {
  try {
    const github = await readGithubUrl(url);
    if (github?.ok) {
      const page = await clipPageText({
        url,
        finalUrl: github.finalUrl,
        title: github.title,
        text: github.text,
        bytes: github.text.length,
        isHtml: false,
      });
      return { ok: true, via: github.via, page };
    }
    if (github) return { ok: false, via: github.via, error: github.error };
  } catch {
    // the next road is tried
  }

  let reason = '';
  let crossHostRedirect: string | undefined;
  try {
    const page = await readWebPage(url);
    if (page.crossHostRedirect) {
      crossHostRedirect = page.crossHostRedirect;
      reason = `redirected to another host: ${page.crossHostRedirect}`;
    } else if (page.text.trim() && !page.shell) {
      return { ok: true, via: 'local', page };
    } else {
      reason = page.shell ? 'the page is rendered by JavaScript (only an app shell came back)' : 'no readable body';
    }
  } catch (error) {
    reason = errorText(error);
  }

  if (/HTTP (404|410)\b/.test(reason)) return { ok: false, via: 'local', error: reason };

  if (hasNativeHost() && reason.includes('not text content') && /pdf/i.test(reason)) {
    try {
      const answer = asObject(await callNative('web_fetch_pdf_text', { url }));
      const text = typeof answer.text === 'string' ? answer.text : '';
      if (text.length >= MIN_PDF_TEXT) {
        const bytes = typeof answer.bytes === 'number' ? answer.bytes : text.length;
        return { ok: true, via: 'pdf', page: await clipPageText({ url, finalUrl: url, title: '', text, bytes }) };
      }
    } catch {
      // the next road is tried
    }
  }

  try {
    const answer = asObject(await client.readUrl({ url }));
    const text = typeof answer.text === 'string' ? answer.text : '';
    if (text.length >= MIN_READER_TEXT && !looksLikeErrorPage(text)) {
      const title = typeof answer.title === 'string' ? answer.title : '';
      const page = await clipPageText({ url, finalUrl: url, title, text, bytes: text.length });
      return { ok: true, via: `server-${typeof answer.via === 'string' ? answer.via : 'reader'}`, page };
    }
  } catch {
    // the next road is tried
  }

  if (hasNativeHost()) {
    try {
      const html = await callNative<string>('web_render_dom', { url });
      const { title, text } = htmlToText(typeof html === 'string' ? html : '', url);
      if (text.length >= MIN_READER_TEXT && !looksLikeErrorPage(text)) {
        const page = await clipPageText({ url, finalUrl: url, title, text, bytes: text.length, isHtml: true });
        return { ok: true, via: 'browser', page };
      }
    } catch {
      // nothing is left to try
    }
  }

  return {
    ok: false,
    via: 'none',
    error: reason || 'could not read the page',
    ...(crossHostRedirect ? { crossHostRedirect } : {}),
  };
}
