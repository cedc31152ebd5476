// Setup for test files that run in the node environment. The page's globals (window, document,
// localStorage, the element and event classes, ...) are absent there, and much of the app probes
// for them (`typeof document === 'undefined'`) and quietly takes another branch. A test that
// reaches such a probe would pass while checking something the page never runs. So here each of
// those names is a trap: when the app's own code (or a test) touches one, the access throws and
// the test fails, naming the global. Code under node_modules sees the globals absent, as in
// plain node, since libraries probe for the page at import time.
//
// vitest.config.ts decides which files run here; a test that fails on a trap belongs in its
// pageTests list.
import { afterEach, inject, vi } from 'vitest';

declare module 'vitest' {
  export interface ProvidedContext {
    /** The globals a page environment adds to plain node; vitest.config.ts lists them. */
    pageGlobals: string[];
  }
}

const here = import.meta.url.replace(/^file:\/\//, '');
const webRoot = here.replace(/\/test\/noPage\.ts$/, '/');

/**
 * The file of the code that touched the global: the first frame outside this file. Read from the
 * call sites themselves, since libraries probe these globals often and a formatted, source-mapped
 * stack for each probe would slow every test down.
 */
function callerFile(): string | undefined {
  const prepare = Error.prepareStackTrace;
  const limit = Error.stackTraceLimit;
  let sites: NodeJS.CallSite[] = [];
  try {
    Error.prepareStackTrace = (_, callSites) => callSites;
    Error.stackTraceLimit = 4;
    sites = new Error().stack as unknown as NodeJS.CallSite[];
  } finally {
    Error.prepareStackTrace = prepare;
    Error.stackTraceLimit = limit;
  }
  for (const site of sites) {
    const file = site.getFileName()?.replace(/^file:\/\//, '');
    if (file && file !== here) return file;
  }
  return undefined;
}

function ownCode(file: string | undefined): boolean {
  return !!file && file.startsWith(webRoot) && !file.includes('/node_modules/');
}

const touched: string[] = [];

function trap(name: string): void {
  Object.defineProperty(globalThis, name, {
    configurable: true,
    enumerable: false,
    get() {
      const file = callerFile();
      if (!ownCode(file)) return undefined;
      const where = file!.slice(webRoot.length);
      const message =
        `\`${name}\` is a page global, touched from ${where} in a test that runs in the node environment. ` +
        `Add the test file to pageTests in vitest.config.ts.`;
      touched.push(message);
      throw new ReferenceError(message);
    },
    // A test may still put its own stand-in in place (vi.stubGlobal, plain assignment).
    set(value: unknown) {
      Object.defineProperty(globalThis, name, { configurable: true, writable: true, enumerable: true, value });
    },
  });
}

// A file that asked for jsdom in its docblock has the page: nothing to trap.
if (typeof (globalThis as { document?: unknown }).document === 'undefined') {
  for (const name of inject('pageGlobals')) if (!(name in globalThis)) trap(name);
}

// The app may catch the error (`try { localStorage… } catch {}`); the test fails all the same.
afterEach(() => {
  if (touched.length === 0) return;
  const first = touched[0]!;
  touched.length = 0;
  throw new Error(first);
});

// Without a page there is no settings storage to open: the modules that keep settings get the one
// a page without browser storage has, in memory, fresh for each test file.
vi.mock('../src/core/boot/pageStorage', async () => {
  const { PageMemoryStorage } = await import('../src/core/boot/persistence');
  return { pageStorage: { storage: new PageMemoryStorage(), flush: async () => undefined } };
});
