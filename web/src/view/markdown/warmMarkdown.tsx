/**
 * Runs the markdown pipeline over a sample answer soon after start-up, off screen. The engine
 * compiles a script's hot paths only after it has run them for a while, so the first
 * conversation opened after start-up would otherwise render its answers several times slower
 * than later ones. The sample is also styled and laid out in the page (hidden, out of its flow,
 * and gone again within the same task), so that the first math and code of a real answer find
 * their fonts requested and their styles' first use behind them.
 *
 * The sample goes through one block per task, each after the frame that follows the one before
 * (the first after the renderer's code loaded). Run whole it was one task of about 400 ms (every
 * step of the pipeline, the math fonts and the first table all used for the first time), a
 * second after start-up, where it froze a page that already looked ready; block by block no
 * task is much longer than a frame, the page paints between them, and the pipeline runs over
 * the same blocks as before.
 */
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { afterNextPaint } from '../../core/page/afterNextPaint';
import { runWhenIdle } from '../../core/page/runWhenIdle';
import { anyAnswerStreaming, anyListMounting, whenNoAnswerStreams } from '../turn/messageMount';
import { preloadMarkdown, preloadMarkdownMath } from './Markdown';
import { mightHoldMath } from './mathDelimiters';

/** The sample answer's blocks, each rendered on its own. */
const SAMPLE_BLOCKS = [
  '## Summary of the change',
  'The **parser** now keeps the *settled* blocks and re-reads only `the tail`; see [the notes](https://example.com/notes).',
  '- First item with `code()` and **bold** words\n- Second item, a little longer, with *emphasis*\n  - a nested item',
  '1. One step\n2. Another step\n3. The last step',
  '> A quoted remark that spans\n> two lines of text.',
  '| Step | Module | Time (ms) |\n|---|---|---:|\n| 1 | `lexer` | 12.5 |\n| 2 | `parser` | 30.1 |\n| 3 | `render` | 4.2 |',
  // Two paragraphs of math: the first math laid out requests fonts, and so does the first fraction.
  'The cost grows as $O(n \\log n)$.',
  'The mean is $\\mu = \\frac{1}{n}\\sum_i x_i$.',
  '$$\n\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$',
  '```text\nplain output\n  indented line\n```',
  'A closing paragraph with a [link](https://example.com) and a final sentence.',
];

/**
 * Passes over the sample. One is enough: a 1,000-turn conversation opened afterwards paints as
 * soon as after four, and each further pass kept another 5 MB or so of the web process (the
 * later tiers' compiled code and the garbage of the pass).
 */
const PASSES = 1;
/** How long the warm-up waits for an idle period at most while a message list mounts. */
const IDLE_TIMEOUT_MS = 5000;

type Renderer = Awaited<ReturnType<typeof preloadMarkdown>>;

/** Renders and lays out one block of the sample in a hidden root, and removes it again. */
function renderBlock(Renderer: Renderer, text: string): void {
  const host = document.createElement('div');
  host.setAttribute('aria-hidden', 'true');
  host.style.cssText = 'position:fixed;left:-10000px;top:0;width:720px;visibility:hidden;pointer-events:none';
  const root = createRoot(host);
  try {
    flushSync(() => root.render(<Renderer complete>{text}</Renderer>));
    document.body.appendChild(host);
    // Style and layout now, inside this task: the sample is never painted or seen.
    void host.offsetHeight;
  } finally {
    root.unmount();
    host.remove();
  }
}

/**
 * Block `index` of pass `passes` (counting down), then the rest, one per frame. Before the first
 * formula the math typesetter loads, in a task of its own (`math`: it was asked for).
 */
function warmStep(Renderer: Renderer, passes: number, index: number, math = false): void {
  // A list mounting its messages warms the pipeline itself and needs the time more.
  if (anyListMounting()) {
    runWhenIdle(() => warmStep(Renderer, passes, index, math), IDLE_TIMEOUT_MS);
    return;
  }
  // So does a streaming answer: a block of the sample in the same frame as the stream's own
  // update made that frame two or three times as long.
  if (anyAnswerStreaming()) {
    whenNoAnswerStreams(() => runWhenIdle(() => warmStep(Renderer, passes, index, math), IDLE_TIMEOUT_MS));
    return;
  }
  const block = SAMPLE_BLOCKS[index]!;
  if (!math && mightHoldMath(block)) {
    // A failed load leaves the formulas as source; the rest of the sample still runs.
    const next = () => afterNextPaint(() => warmStep(Renderer, passes, index, true));
    void preloadMarkdownMath().then(next, next);
    return;
  }
  // Each pass is a new text, so no cache answers it from the last.
  renderBlock(Renderer, `Pass ${passes}.\n\n${block}`);
  if (index + 1 < SAMPLE_BLOCKS.length) afterNextPaint(() => warmStep(Renderer, passes, index + 1, math));
  else if (passes > 1) afterNextPaint(() => warmStep(Renderer, passes - 1, 0, math));
}

export function warmMarkdown(passes = PASSES): void {
  if (passes <= 0 || typeof document === 'undefined') return;
  void preloadMarkdown()
    .then((Renderer) => afterNextPaint(() => warmStep(Renderer, passes, 0)))
    .catch(() => undefined);
}
