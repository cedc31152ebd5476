/**
 * Runs the markdown pipeline over a sample answer a few times at idle, off screen. The engine
 * compiles a script's hot paths only after it has run them for a while, so the first
 * conversation opened after start-up would otherwise render its answers several times slower
 * than later ones. The sample is also styled and laid out once in the page (hidden, out of its
 * flow, and gone again within the same task), so that the first math and code of a real answer
 * find their fonts requested and their styles' first use behind them.
 */
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { runWhenIdle } from '../../core/page/runWhenIdle';
import { anyListMounting } from '../turn/messageMount';
import { preloadMarkdown } from './Markdown';

const SAMPLE = [
  '## Summary of the change',
  'The **parser** now keeps the *settled* blocks and re-reads only `the tail`; see [the notes](https://example.com/notes).',
  '- First item with `code()` and **bold** words\n- Second item, a little longer, with *emphasis*\n  - a nested item',
  '1. One step\n2. Another step\n3. The last step',
  '> A quoted remark that spans\n> two lines of text.',
  '| Step | Module | Time (ms) |\n|---|---|---:|\n| 1 | `lexer` | 12.5 |\n| 2 | `parser` | 30.1 |\n| 3 | `render` | 4.2 |',
  'The cost grows as $O(n \\log n)$ and the mean is $\\mu = \\frac{1}{n}\\sum_i x_i$.',
  '$$\n\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}\n$$',
  '```text\nplain output\n  indented line\n```',
  'A closing paragraph with a [link](https://example.com) and a final sentence.',
].join('\n\n');

/**
 * Passes over the sample, one per idle period. One is enough: a 1,000-turn conversation opened
 * afterwards paints as soon as after four, and each further pass kept another 5 MB or so of the
 * web process (the later tiers' compiled code and the garbage of the pass).
 */
const PASSES = 1;

export function warmMarkdown(passes = PASSES): void {
  if (passes <= 0 || typeof document === 'undefined') return;
  // A list mounting its messages warms the pipeline itself and needs the time more.
  if (anyListMounting()) {
    runWhenIdle(() => warmMarkdown(passes), 5000);
    return;
  }
  void preloadMarkdown()
    .then((Renderer) => {
      const host = document.createElement('div');
      host.setAttribute('aria-hidden', 'true');
      host.style.cssText = 'position:fixed;left:-10000px;top:0;width:720px;visibility:hidden;pointer-events:none';
      const root = createRoot(host);
      // Each pass is a new text, so no cache answers it from the last.
      flushSync(() => root.render(<Renderer complete>{`Pass ${passes}.\n\n${SAMPLE}`}</Renderer>));
      document.body.appendChild(host);
      try {
        // Style and layout now, inside this task: the sample is never painted or seen.
        void host.offsetHeight;
      } finally {
        root.unmount();
        host.remove();
      }
      runWhenIdle(() => warmMarkdown(passes - 1), 5000);
    })
    .catch(() => undefined);
}
