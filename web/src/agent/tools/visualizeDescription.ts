// What the model is told about `visualize`. The CDN origins come from the preview policy's own list
// and the island imports from the UI kit's manifest, so the text names exactly what a page may use.
import { uiKitManifest, type UiKitManifest } from '../../preview/kit/manifest';
import { PREVIEW_ORIGINS, type PreviewOrigins } from '../../preview/previewOrigins';

const UI_COMPONENTS = '@/components/ui/';

/** The import specifiers an island may use: the kit's plain modules, its components as one pattern. */
export function islandImportList(manifest: UiKitManifest): string {
  const names = Object.keys(manifest.modules);
  const plain = names.filter((name) => !name.startsWith(UI_COMPONENTS));
  const list = names.some((name) => name.startsWith(UI_COMPONENTS)) ? [...plain, `${UI_COMPONENTS}*`] : plain;
  return list.map((name) => `\`${name}\``).join(', ');
}

const code = (items: readonly string[]) => items.map((item) => `\`${item}\``).join(', ');

export function visualizeDescription(
  origins: PreviewOrigins = PREVIEW_ORIGINS,
  manifest: UiKitManifest = uiKitManifest,
): string {
  return [
    "Show a visual in the user's preview pane, next to the chat, to help the user understand what you are explaining or doing: findings and conclusions, how something works, architecture and flows, comparisons, data, the progress of multi-step work. It renders live while you write it.",
    '- The app lays out and styles every page in this order: the header (`title`; `lede` = the current conclusion in 1-2 sentences; optional `status` and `facts`), the progress (`progress`, a list of steps: under the header while work is running, folded at the bottom once it is done), figures (`kind: "figure"`), sections (the default kind, each with a `heading`), next steps (`kind: "next"`) and notes (`kind: "note"`). Keep `lede` current: when the conclusion changes, rewrite it. A finished page is the answer: when you set `status: "done"`, remove sections about earlier states and resolve every step.',
    '- Update with only what changes: a section with an existing id is replaced in place (its heading and kind stay unless you pass new ones), a new id is added at the end of its region (or `before` another id), {id, remove: true} deletes it. Steps merge by id the same way: {id: "test", state: "done", result: "13 models tested"} updates one step. Group sections by topic, not by when you found things: fold a new finding into the section it belongs to. `restart: true` starts a new page; in a later user request a different `title` also starts one (keep the title to keep updating it). The result shows the page structure plus design suggestions; read them.',
    '- Progress, for work with three or more steps: one step per action with a specific title (not "Processing"), `state` todo / doing / done / blocked / error, a one-line `result` when done, and `detail` (rich HTML: what was found, numbers, code, file links) for the current, blocked or failed step. Do not draw steps or plans in sections.',
    '- Sections, next steps and notes are written with the component tags below plus plain HTML (p, ul, ol, table, pre, code, strong, em, a, img, h3). There, `class` and `style` attributes, `<style>` and `<script>` are removed: the components do the styling, which keeps every page consistent.',
    '- Components: `<qv-flow>` of `<qv-node tone><strong>Name</strong><span>what it does</span></qv-node>` with automatic connectors (`<qv-branch>` = nodes side by side, `<qv-lane><h3>Layer</h3>…</qv-lane>` = a layer band) for flows, request paths, causal chains and architecture; `<qv-matrix>` of `<qv-row>` (first row = column headers; first cell = the item, then one `<qv-mark tone>` per column) for items × stages or options × criteria; `<qv-timeline>` of `<qv-event><time>…</time>text</qv-event>`; `<qv-list>` of `<qv-item><strong>Title</strong><qv-tag tone>label</qv-tag><p>text</p><p fix>what to do</p></qv-item>` for findings, causes and options (`tone="muted"` = ruled out; `<qv-key tone>1</qv-key>` before a title matches a number on the figure); `<qv-kv><dt>…</dt><dd>…</dd></qv-kv>` for current state, settings, what changed; `<qv-callout tone><strong>…</strong><p>…</p></qv-callout>` for the one key warning; in next steps `<qv-item recommended>` marks the one thing to do first. `tone` is ok, warn, bad (errors only), info, focus or muted; one focal element per page.',
    `- Figures can hold anything a web page can show: the components; the UI kit's utility classes and theme tokens (\`bg-card\`, \`text-muted-foreground\`, \`bg-primary/15\`, \`border-border\`), which follow the app theme and are compiled for the page, so never load the utility-CSS framework from a CDN; SVG with a viewBox 360-400 wide; canvas; WebGL; interactive islands (\`<script type="text/jsx">\`) whose imports are limited to the kit's modules (${islandImportList(manifest)}); chart and diagram libraries from a CDN. Pick the figure by what the data is: a flow for steps and paths, a matrix for items against stages or criteria, a timeline for events, bars for amounts, a line for change over time. One figure that shows the structure is better than a stack of cards.`,
    '- Local files from the user\'s workspace, by path relative to the workspace root (or absolute), with the `qv-file:` prefix: `<img src="qv-file:docs/shot.png">`, `<video controls src="qv-file:out/demo.mp4">`, `<audio controls src="qv-file:…">`, `<a href="qv-file:src/app.ts#L12">`; plus `<qv-file path="src/app.ts" line="12"></qv-file>` (a file card the user can open, quote or reveal) and `<qv-code path="src/app.ts" lines="10-40"></qv-code>` (an excerpt with line numbers). Show the real file instead of pasting its contents; PDFs and other files appear as a card.',
    `- Otherwise a page is self-contained: external scripts and styles load only from ${code(origins.scriptCdns)}, web fonts from ${code([origins.fontStylesheet])} and ${code([origins.fontFiles])}; put them in \`head\`. Other images must be https or data URLs. No fetch, and no reliance on local storage. \`bare: true\` gives a plain page with no header, regions or components (full-canvas scenes, games).`,
    "- Write in the user's language; one column that reads in a 360px pane; keep it lean (usually under 40 KB). Every successful call becomes a version the user can flip back to. Keep writing your normal reply and state the key point in words; never paste the HTML into it.",
    'Read the skill `visualize` before your first visual in a conversation: page skeletons by situation and the full component reference; its `charts` reference covers charts.',
  ].join('\n');
}
