// Markdown the benchmarks' scripted model answers with: prose, lists, code in several
// languages, math, tables and diffs, made from a seed so every run sends the same text.

const WORDS = ('the a of to in is for on with as by this that from it be are at or an was which can '
  + 'buffer parser request handler thread queue render layout stream token cache index session module '
  + 'value error result option config worker process signal message channel record window frame block').split(' ');

/** A small deterministic generator (mulberry32). */
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function sentence(rnd, words = 8 + Math.floor(rnd() * 10)) {
  const out = [];
  for (let i = 0; i < words; i += 1) {
    let w = WORDS[Math.floor(rnd() * WORDS.length)];
    const r = rnd();
    if (r < 0.04) w = `**${w}**`;
    else if (r < 0.07) w = `\`${w}()\``;
    else if (r < 0.09) w = `*${w}*`;
    out.push(w);
  }
  const text = out.join(' ');
  return `${text[0].toUpperCase()}${text.slice(1)}.`;
}

export function paragraph(rnd, sentences = 2 + Math.floor(rnd() * 3)) {
  return Array.from({ length: sentences }, () => sentence(rnd)).join(' ');
}

const CODE = {
  cpp: (n) => `#include <vector>\n#include <string>\n\nstruct Entry${n} {\n  std::string name;\n  int weight = ${n};\n};\n\n`
    + `int total${n}(const std::vector<Entry${n}>& items) {\n  int sum = 0;\n  for (const auto& e : items) sum += e.weight * 2;\n  return sum;\n}\n`,
  ts: (n) => `export interface Item${n} {\n  id: string;\n  size: number;\n}\n\nexport function largest${n}(items: Item${n}[]): Item${n} | undefined {\n`
    + `  return items.reduce<Item${n} | undefined>((best, item) => (!best || item.size > best.size ? item : best), undefined);\n}\n`,
  python: (n) => `def summarize_${n}(rows):\n    """Counts rows by their kind."""\n    counts = {}\n    for row in rows:\n        counts[row["kind"]] = counts.get(row["kind"], 0) + ${n}\n    return counts\n`,
  bash: (n) => `for f in src/*.ts; do\n  wc -l "$f" | awk '{ print $1 }' >> /tmp/lines-${n}.txt\ndone\nsort -n /tmp/lines-${n}.txt | tail -3\n`,
  json: (n) => `{\n  "name": "item-${n}",\n  "tags": ["a", "b"],\n  "size": ${n * 3}\n}\n`,
};
const LANGS = Object.keys(CODE);

export function codeBlock(rnd, n) {
  const lang = LANGS[Math.floor(rnd() * LANGS.length)];
  return `\`\`\`${lang}\n${CODE[lang](n)}\`\`\``;
}

export function table(rnd, rows) {
  const head = '| Step | Module | Time (ms) | Notes |\n|---|---|---:|---|';
  const body = Array.from({ length: rows }, (_, i) =>
    `| ${i + 1} | \`${WORDS[Math.floor(rnd() * WORDS.length)]}\` | ${(rnd() * 100).toFixed(1)} | ${sentence(rnd, 4).slice(0, -1)} |`);
  return [head, ...body].join('\n');
}

export function math(rnd, n) {
  return rnd() < 0.5
    ? `The cost grows as $O(n \\log n)$ and the mean is $\\mu_${n % 10} = \\frac{1}{n}\\sum_i x_i$.`
    : `$$\n\\sum_{k=1}^{${n}} k^2 = \\frac{${n}(${n}+1)(2\\cdot ${n}+1)}{6}\n$$`;
}

export function diffBlock(n) {
  return `\`\`\`diff\n--- a/src/item${n}.ts\n+++ b/src/item${n}.ts\n@@ -1,4 +1,5 @@\n export function size(x: number) {\n-  return x;\n+  if (x < 0) throw new Error('negative');\n+  return x * 2;\n }\n\`\`\``;
}

/** A mixed answer of about `chars` characters: headings, prose, lists, code, math, a table. */
export function mixedAnswer(seed, chars, { tableRows = 8 } = {}) {
  const rnd = random(seed);
  const parts = [];
  let size = 0;
  let n = 0;
  let tabled = false;
  while (size < chars) {
    n += 1;
    const r = rnd();
    let part;
    if (n % 12 === 1) part = `## Part ${n}: ${sentence(rnd, 4).slice(0, -1)}`;
    else if (r < 0.36) part = paragraph(rnd);
    else if (r < 0.56) part = codeBlock(rnd, n);
    else if (r < 0.66) part = Array.from({ length: 3 + Math.floor(rnd() * 3) }, () => `- ${sentence(rnd, 6)}`).join('\n');
    else if (r < 0.74) part = Array.from({ length: 3 }, (_, i) => `${i + 1}. ${sentence(rnd, 7)}`).join('\n');
    else if (r < 0.84) part = math(rnd, n);
    else if (r < 0.9) part = `> ${paragraph(rnd, 1)}`;
    else if (!tabled && size > chars / 3) {
      part = table(rnd, tableRows);
      tabled = true;
    } else part = paragraph(rnd);
    parts.push(part);
    size += part.length + 2;
  }
  if (!tabled) parts.push(table(rnd, tableRows));
  return parts.join('\n\n');
}
