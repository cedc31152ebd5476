// The web tests, in two projects that differ only in their environment.
//
// "page" runs in jsdom; "node" runs in plain node, which starts far sooner since it builds no
// document per file. A test file belongs to "node" when it is a .ts file (not .tsx) and neither its
// text nor that of the test support it imports (test/, testing/ folders) names the page: one of
// the words in `pageWords`, or `@vitest-environment jsdom`; nor is it listed in `pageTests`. Every
// other test file is a "page" test. In "node", each global jsdom would add is a trap
// (test/noPage.ts): a test whose code under test still reaches the page fails there, naming the
// global, rather than passing on a branch the page never takes.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { configDefaults, defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

const root = fileURLToPath(new URL('.', import.meta.url));

const include = ['src/**/*.test.ts', 'src/**/*.test.tsx', 'test/**/*.test.ts', 'tools/**/*.test.ts'];
// Tests that start Chromium, and those that need the namespace's test addresses, run apart inside
// a network namespace (vitest.chromium.config.ts and vitest.netns.config.ts, started by
// scripts/run-tests).
const apart = /\.(chromium|netns)\.test\.ts$/;

/**
 * Words that mark test code as needing the page: its globals, its DOM classes, its libraries, and
 * the native host's bridge, which lives on the page's window.
 */
const pageWords = new RegExp(
  [
    '\\b(window|document|localStorage|sessionStorage|navigator|location|history)\\b',
    '\\b(requestAnimationFrame|cancelAnimationFrame|getComputedStyle|getSelection|matchMedia|customElements)\\b',
    '\\b(Element|DocumentFragment|ShadowRoot|DOMParser|XMLSerializer|MutationObserver|ResizeObserver)\\b',
    '\\b(IntersectionObserver|FileReader|XMLHttpRequest|HTML\\w*Element|SVG\\w*Element)\\b',
    '\\b(Keyboard|Mouse|Pointer|Focus|Input|UI|Wheel|Touch|Clipboard|Drag|Storage|PopState|Composition)Event\\b',
    '@testing-library/|react-dom|installInternals',
    '@vitest-environment\\s+jsdom',
  ].join('|'),
);

const read = (file: string): string => readFileSync(file, 'utf8');

/** The test-support modules a file imports: those under test/ and in testing/ folders. */
function supportImports(file: string): string[] {
  const found: string[] = [];
  for (const [, specifier] of read(file).matchAll(/(?:from|import)\s*\(?\s*'([^']+)'/g)) {
    const base = specifier!.startsWith('@/')
      ? join(root, 'src', specifier!.slice(2))
      : specifier!.startsWith('.')
        ? resolve(dirname(file), specifier!)
        : null;
    if (!base || !(base.startsWith(join(root, 'test') + sep) || base.includes(`${sep}testing${sep}`))) continue;
    const hit = ['', '.ts', '.tsx', `${sep}index.ts`]
      .map((end) => base + end)
      .find((c) => /\.tsx?$/.test(c) && existsSync(c));
    if (hit) found.push(hit);
  }
  return found;
}

/** Whether the test's own code, or the test support it reaches, names the page. */
function needsPage(test: string): boolean {
  const seen = new Set<string>();
  const queue = [test];
  while (queue.length > 0) {
    const file = queue.pop()!;
    if (seen.has(file)) continue;
    seen.add(file);
    if (file.endsWith('.tsx') || pageWords.test(read(file))) return true;
    queue.push(...supportImports(file));
  }
  return false;
}

function testFiles(dir: string): string[] {
  return readdirSync(join(root, dir), { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && /\.test\.ts$/.test(entry.name) && !apart.test(entry.name))
    .map((entry) => join(entry.parentPath, entry.name))
    .filter((file) => !file.includes(`${sep}node_modules${sep}`));
}

/**
 * Tests whose own code names nothing of the page, but whose modules reach it: the appearance and
 * the language applied as the settings load, HTML parsed by the page's parser, stored layouts.
 * Each fails in node on test/noPage.ts's trap. An entry that the rule above would place in "page"
 * anyway, or whose file is gone, stops every run until it is removed.
 */
const pageTests = [
  'src/agent/callSecrets.test.ts',
  'src/agent/computer/targets.test.ts',
  'src/agent/hooks/hookPromptRunner.test.ts',
  'src/agent/loop/resume.test.ts',
  'src/agent/loop/spill.test.ts',
  'src/agent/notify/notificationTool.test.ts',
  'src/agent/run/chatRemote.relay.test.ts',
  'src/agent/run/guardian.test.ts',
  'src/agent/run/liveToolDetails.test.ts',
  'src/agent/tools/accountTools.test.ts',
  'src/agent/tools/sessionDispatchTool.test.ts',
  'src/agent/turn/thinkTimes.test.ts',
  'src/boot/localAgentPlatform.test.ts',
  'src/boot/markdownWarmup.test.ts',
  'src/boot/remoteControlLoad.test.ts',
  'src/core/host/plainError.test.ts',
  'src/core/i18n/i18n.test.ts',
  'src/core/webread/htmlToText.test.ts',
  'src/mcp/pageParts.test.ts',
  'src/model/catalog/mediaBinding.test.ts',
  'src/model/endpoints.test.ts',
  'src/model/fakeProvider.test.ts',
  'src/model/helpers.test.ts',
  'src/model/service/gateway.test.ts',
  'src/model/service/signInHelpers.test.ts',
  'src/preview/share/shareSources.test.ts',
  'src/preview/visual/live.test.ts',
  'src/preview/visual/visualizeCall.test.ts',
  'src/remote/controller/remoteClient.relay.test.ts',
  'src/remote/controller/remoteMode.relay.test.ts',
  'src/remote/executor/controlState.test.ts',
  'src/remote/executor/draftStreamer.test.ts',
  'src/remote/executor/executorRpc.test.ts',
  'src/remote/executor/executorServer.relay.test.ts',
  'src/remote/executor/executorServer.test.ts',
  'src/remote/executor/pageControl.test.ts',
  'src/remote/push/push.test.ts',
  'src/shell/feedback/snapshot.test.ts',
  'src/shell/notifications/notificationPath.test.ts',
  'src/shell/signin/browserSignIn.test.ts',
  'src/shell/signin/signInWithToken.test.ts',
  'src/shell/signin/themeOnboarding.test.ts',
  'src/view/files/fileLinks.test.ts',
  'src/view/markdown/lazyMermaid.test.ts',
  'src/view/share/posterRenderer.test.ts',
  'src/view/turn/timeline.test.ts',
  'src/view/workbench/files/treeRows.test.ts',
  'src/view/workbench/sidePane/sidePaneState.test.ts',
];

/** The node project's files: .ts tests whose code names nothing of the page. */
const nodeFiles = ['src', 'test', 'tools']
  .flatMap(testFiles)
  .filter((file) => !needsPage(file))
  .map((file) => relative(root, file))
  .filter((file) => !pageTests.includes(file))
  .sort();

for (const file of pageTests) {
  if (!existsSync(join(root, file))) throw new Error(`vitest.config.ts: ${file} in pageTests no longer exists`);
  if (needsPage(join(root, file)))
    throw new Error(`vitest.config.ts: ${file} names the page itself; take it out of pageTests`);
}

/** What jsdom adds to node's globals; test/noPage.ts makes each a trap. */
function pageGlobals(): string[] {
  // jsdom ships no type declarations; this is the little of it used here.
  const { JSDOM } = createRequire(import.meta.url)('jsdom') as {
    JSDOM: new (html: string, options: { pretendToBeVisual: boolean }) => { window: object & { close(): void } };
  };
  const { window } = new JSDOM('', { pretendToBeVisual: true });
  const names = Object.getOwnPropertyNames(window).filter((name) => !(name in globalThis) && !name.startsWith('_'));
  window.close();
  return names;
}

export default defineConfig((env) =>
  mergeConfig(viteConfig(env), {
    test: {
      globals: true,
      // CI machines may have only two cores.
      pool: 'threads',
      poolOptions: { threads: { maxThreads: 2, minThreads: 1 } },
      // A test's own deadlines decide what it checks; these only end a test that hangs. On two
      // loaded cores a worker can stall for seconds (a large collection, the main process
      // transforming), which ran a 400 ms case past the five-second default.
      testTimeout: 20_000,
      hookTimeout: 20_000,
      restoreMocks: true,
      // The preview kit compiles utility CSS from these sheets' text, so tests need it as it is.
      css: { include: [/tailwindcss\/index\.css/, /tw-animate\.css/] },
      projects: [
        {
          extends: true,
          test: {
            name: 'page',
            environment: 'jsdom',
            include,
            exclude: [...configDefaults.exclude, '**/*.chromium.test.ts', '**/*.netns.test.ts', ...nodeFiles],
            setupFiles: ['./test/setup.ts'],
            // Benchmarks live beside the native ones; `make bench` runs them, the tests never do.
            benchmark: { include: ['../bench/web/*.bench.ts'] },
          },
        },
        {
          extends: true,
          test: {
            name: 'node',
            environment: 'node',
            include: nodeFiles,
            setupFiles: ['./test/setup.ts', './test/noPage.ts'],
            provide: { pageGlobals: pageGlobals() },
            benchmark: { include: [] },
          },
        },
      ],
    },
  }),
);
