// The built kit scripts in a page of their own: islands mount, failures show the error card.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { prepareKitPage } from './prepare';
import { uiKitManifest, type UiKitBundle } from './manifest';

// Written by the web build (`make build`), which runs before the tests.
const uiDir = join(process.cwd(), 'dist-preview/ui/');
const bundle = async (name: UiKitBundle) => readFileSync(`${uiDir}${name}.js`, 'utf8');

// The page's console and uncaught errors, collected inside the page itself.
const CAPTURE =
  '<script>window.__logs=[];["log","warn","error"].forEach(function(l){console[l]=function(){window.__logs.push([].map.call(arguments,String).join(" "))}});' +
  'window.addEventListener("error",function(e){window.__logs.push("uncaught "+e.message)});</script>';

/** Runs a page in a frame of the test document, its scripts included. */
function run(html: string) {
  const iframe = document.createElement('iframe');
  document.body.appendChild(iframe);
  const doc = iframe.contentDocument!;
  doc.open();
  doc.write(html.replace(/^(<!doctype html>)?/i, (d) => d + CAPTURE));
  doc.close();
  const win = iframe.contentWindow as Window & { __logs: string[] };
  return { doc, win, logs: win.__logs, done: () => iframe.remove() };
}

async function until(check: () => boolean) {
  for (let i = 0; i < 1000 && !check(); i++) await new Promise((r) => setTimeout(r, 10));
  expect(check()).toBe(true);
}

const jsx = (code: string, attrs = '') => `<script type="text/tsx"${attrs}>${code}</script>`;

describe('the built UI kit', () => {
  it('is the kit the web half was built against', () => {
    const digests = (['core', 'icons', 'charts'] as const).map((b) =>
      createHash('sha256')
        .update(readFileSync(`${uiDir}${b}.js`))
        .digest('hex'),
    );
    expect(createHash('sha256').update(digests.join('')).digest('hex').slice(0, 12)).toBe(uiKitManifest.hash);
  });

  it('mounts islands, and shows the error card for a throw, a render failure and a missing target', async () => {
    const html = await prepareKitPage(
      '<!doctype html><html><head><title>t</title></head><body><main id="app"></main>' +
        jsx(
          "import { Button } from '@/components/ui/button';\nimport { Rocket, NoSuchIcon } from 'lucide-react';\n" +
            'export default function App() { return <Button variant="outline"><Rocket /><NoSuchIcon />Launch</Button>; }',
          ' data-target="#app"',
        ) +
        jsx("throw new Error('boom');") +
        jsx('export default () => <p>never</p>;', ' data-target="#missing"') +
        jsx(
          'function Broken(): never { throw new TypeError("bad row"); }\nexport default () => <section><Broken /></section>;',
        ) +
        jsx(
          "import { ChartContainer } from '@/components/ui/chart';\nimport { BarChart, Bar } from 'recharts';\nexport default () => <ChartContainer config={{ a: { label: 'A', color: 'red' } }}><BarChart data={[{ a: 1 }]}><Bar dataKey=\"a\" /></BarChart></ChartContainer>;",
        ) +
        '</body></html>',
      { text: { islandError: 'Island error' }, inlineBundles: bundle },
    );

    const { doc, logs, win, done } = run(html);
    await until(
      () =>
        doc.querySelector('#app button') !== null &&
        doc.querySelectorAll('[role=alert]').length === 3 &&
        doc.querySelector('[data-qv-island="4"] [data-slot=chart]') !== null,
    );
    const button = doc.querySelector('#app button')!;
    expect(button.textContent).toBe('Launch');
    expect(button.className).toContain('border');
    expect(button.querySelectorAll('svg')).toHaveLength(2);
    const cards = [...doc.querySelectorAll('[role=alert]')].map((c) => [
      c.closest('[data-qv-island]')?.getAttribute('data-qv-island'),
      c.textContent,
    ]);
    expect(cards).toEqual([
      ['1', 'Island errorboom'],
      ['2', 'Island errordata-target "#missing" matches no element'],
      ['3', 'Island errorbad row'],
    ]);
    expect(logs).toEqual(
      expect.arrayContaining([
        expect.stringContaining('unknown icon "NoSuchIcon"'),
        '[visual island 2] Error: boom',
        '[visual island 3] Error: data-target "#missing" matches no element',
        expect.stringMatching(/^\[visual island 4\] TypeError: bad row \(in Broken\)/),
      ]),
    );
    expect(doc.querySelector('[data-qv-island="4"] [data-slot=chart]')).not.toBeNull();
    const kit = (win as unknown as { __qvKit: { require(n: string): unknown } }).__qvKit;
    expect(() => kit.require('lodash')).toThrow('Module "lodash" is not in the visual UI kit');
    done();
  }, 20000);

  it.each(['icons', 'charts'] as const)('%s.js refuses to run without core.js', async (name) => {
    const { logs, done } = run(
      `<!doctype html><script>${(await bundle(name)).replace(/<\/script/gi, '<\\/script')}</script>`,
    );
    expect(logs.join('\n')).toContain(`visual kit: load core.js before ${name}.js`);
    done();
  });
});
