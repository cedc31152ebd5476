/**
 * A page for a module graph run by plain Node: the shell transport, local storage and the other
 * globals the page's modules read live on a jsdom window. Imported before anything of the page.
 */
import { createRequire } from 'node:module';

type Jsdom = new (html: string, options: { url: string }) => { window: Record<string, unknown> };
const { JSDOM } = createRequire(import.meta.url)('jsdom') as { JSDOM: Jsdom };

const dom = new JSDOM('<!doctype html><html><body></body></html>', { url: 'http://localhost/' });
const scope = globalThis as unknown as Record<string, unknown>;
// Every name the window has and Node lacks, as a jsdom test environment provides them.
for (const name of Object.getOwnPropertyNames(dom.window))
  if (!(name in scope) && !name.startsWith('_')) scope[name] = dom.window[name];
scope.window = dom.window;
