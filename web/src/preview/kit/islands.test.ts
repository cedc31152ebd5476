import { scanClassCandidates } from './classes';
import { checkIslands, compileIslands, isKitPage, loadIslandCompiler } from './islands';

// The compiler loads on demand; its asynchronous callers await it, these tests do once.
beforeAll(() => loadIslandCompiler());

const island = (code: string, attrs = '') => `<script type="text/jsx"${attrs}>${code}</script>`;

describe('scanClassCandidates', () => {
  it.each([
    ['class="p-3 text-sm"', ['p-3', 'text-sm']],
    // Separators inside brackets do not split an arbitrary value.
    ["[&_svg:not([class*='size-'])]:size-4 flex", ["[&_svg:not([class*='size-'])]:size-4", 'flex']],
    ['(text-sm. mt-1, grid;', ['text-sm', 'mt-1', 'grid']],
    ['w-[calc(100%-2px)]) h-(--x)', ['w-[calc(100%-2px)]', 'h-(--x)']],
    [
      'class= Hello <div> !container -mt-2 @container/card *:p-1 _x',
      ['div', '!container', '-mt-2', '@container/card', '*:p-1'],
    ],
    [`x-${'a'.repeat(200)} ok`, ['ok']],
  ])('%s', (text, expected) => {
    expect([...scanClassCandidates(text, new Set())]).toEqual(expected);
  });

  it('stops at 20,000 candidates', () => {
    const text = Array.from({ length: 25000 }, (_, i) => `c${i}`).join(' ');
    expect(scanClassCandidates(text, new Set()).size).toBe(20000);
  });
});

describe('compileIslands', () => {
  it('loads core then icons before the first island when two islands use only the icon set', () => {
    const html =
      '<!doctype html><html><head></head><body><h1 class="p-2">Hi</h1>' +
      island('import { Sun } from \'lucide-react\';\nexport default () => <Sun className="size-12" />;') +
      '<p>between</p>' +
      island(
        "import { Moon } from 'lucide-react';\nconst t: string = 'text-muted-foreground';\nexport default () => <Moon className={t} />;",
        ' data-target="#slot"',
      ) +
      '</body></html>';
    const page = compileIslands(html)!;
    expect([...page.bundles]).toEqual(['core', 'icons']);
    expect(page.html.slice(page.firstAt)).toMatch(
      /^<div data-qv-island="0"><\/div><script>__qvKit\.island\(0, function \(require, exports, module\)/,
    );
    expect(page.html).toContain('<div data-qv-island="1"></div>');
    expect(page.html).toMatch(/\n\}, "#slot"\);<\/script>/);
    expect(page.html).not.toContain('text/jsx');
    expect(page.html).not.toContain('const t: string');
    expect(page.html).toContain('<p>between</p>');
    expect(page.classes).toEqual(expect.objectContaining({}));
    expect([...page.classes]).toEqual(expect.arrayContaining(['size-12', 'text-muted-foreground']));
  });

  it('keeps island code from opening a comment that would swallow the closing tag', () => {
    const page = compileIslands(island("const s = '<!-- note';\nexport default () => <div>{s}</div>;"))!;
    const body = page.html.slice(page.html.indexOf('<script>') + 8, page.html.lastIndexOf('</script>'));
    expect(body).not.toContain('<!--');
    expect(body).toContain("'<\\!-- note'");
  });

  it('turns a compile error into a throwing island, and pulls the bundles of every import form', () => {
    const page = compileIslands(
      island('export default () => <div>') + island("const r = require('recharts');\nimport('@/components/ui/chart');"),
    )!;
    expect(page.html).toMatch(/__qvKit\.island\(0, function \(require, exports, module\) \{\nthrow new Error\(".+"\);/);
    expect([...page.bundles]).toEqual(['core', 'charts']);
  });

  it.each([
    ['<p>plain</p>', false],
    ['<html lang="en" data-qv-ui><body></body></html>', true],
    ['<html data-qv-uix><body></body></html>', false],
    ['<script type="text/babel">x</script>', true],
    ['<script type="module">x</script>', false],
  ])('isKitPage(%s) is %s', (html, expected) => {
    expect(isKitPage(html)).toBe(expected);
    expect(compileIslands(html) !== undefined).toBe(html.includes('text/babel'));
  });
});

describe('checkIslands', () => {
  const prefix = (n: number) => `Island ${n} (<script type="text/jsx"> #${n})`;

  it('accepts islands that compile and import what the kit has', () => {
    const html =
      '<div id="slot"></div>' +
      island(
        "import * as React from 'react';\nimport { Button } from '@/components/ui/button';\nimport { cn } from '@/lib/utils';\nimport { Rocket } from 'lucide-react';\nexport default () => <Button className={cn('p-2')}><Rocket /></Button>;",
        ' data-target="#slot"',
      );
    expect(checkIslands(html)).toBeUndefined();
  });

  it.each([
    [
      "import confetti from 'https://esm.sh/canvas-confetti';",
      `${prefix(1)} imports "https://esm.sh/canvas-confetti": islands cannot load URLs. Load CDN libraries with a normal <script src> and use their global instead.`,
    ],
    [
      "import { Button, Fancy, Glow } from '@/components/ui/button';",
      `${prefix(1)} imports { Fancy, Glow } from "@/components/ui/button", which exports: Button, buttonVariants.`,
    ],
  ])('%s', (code, expected) => {
    expect(checkIslands(island(code))).toBe(expected);
  });

  it('lists the available modules for an unknown import', () => {
    const text = checkIslands(island("import { Carousel } from '@/components/ui/carousel';"))!;
    expect(text).toMatch(
      /^Island 1 \(<script type="text\/jsx"> #1\) imports "@\/components\/ui\/carousel", which is not in the UI kit\. Available: /,
    );
    expect(text).toContain('react, react/jsx-runtime');
    expect(text).toContain('lucide-react, recharts');
    expect(text).toMatch(/@\/components\/ui\/\{accordion, alert, .*tooltip, chart\}\.$/);
    expect(text).not.toContain('@/components/ui/button,');
  });

  it('reports a compile error at its line and column in the island, numbering islands from 1', () => {
    const text = checkIslands(island('export default () => <b>ok</b>;') + island('const a = 1;\nconst b = <div>;\n'))!;
    expect(text).toMatch(/^Island 2 \(<script type="text\/jsx"> #2\): .+ \(line 2, column \d+ of the island\)$/);
    expect(text).not.toMatch(/\(\d+:\d+\)/);
  });

  it('reports a data-target id that is not in the page, one problem per line', () => {
    const html =
      island('export default () => null;', ' data-target="#nowhere"') +
      island("import x from 'left-pad';", ' data-target="#here"') +
      '<i id="here"></i>';
    const lines = checkIslands(html)!.split('\n');
    expect(lines[0]).toBe(`${prefix(1)}: data-target "#nowhere" matches no element in the document.`);
    expect(lines).toHaveLength(2);
    expect(lines[1]).toMatch(/^Island 2 .* imports "left-pad", which is not in the UI kit/);
  });
});
