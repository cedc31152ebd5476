/** wait_for: polls until a text or a locator's element is on the page. */
import type { ToolResult } from '../turn';
import { browserNative } from './commands';
import { type BrowserToolContext, done, failed, num, sleep, str, tabOf } from './context';
import { resolveLocator } from './locator';

const EVERY_MS = 250;

export async function waitForAppear(args: Record<string, unknown>, context: BrowserToolContext): Promise<ToolResult> {
  const text = (str(args.text) ?? '').trim();
  const target = args.target && typeof args.target === 'object' ? args.target : undefined;
  if (!text && !target) return failed('wait_for requires text (words to wait for) or target (a locator).');
  const limit = Math.min(30000, Math.max(200, num(args.timeout_ms) ?? 8000));
  const tab = tabOf(args);
  const started = Date.now();
  for (;;) {
    if (target) {
      const hit = await resolveLocator(target, tab);
      if (hit) return done(`Appeared after ${Date.now() - started} ms as ${hit.ref}.`);
    } else {
      let seen = false;
      try {
        const answer = await browserNative.eval({
          expression: `String(document.body && document.body.innerText.includes(${JSON.stringify(text)}))`,
          ...(tab ? { tab } : {}),
        });
        seen = answer === 'true';
      } catch {
        seen = false;
      }
      if (seen) return done(`Appeared after ${Date.now() - started} ms.`);
    }
    if (Date.now() - started >= limit || context.signal?.aborted) break;
    await sleep(EVERY_MS, context.signal);
  }
  return failed(`Did not appear within ${limit} ms. Take a snapshot to see what the page shows instead.`);
}
