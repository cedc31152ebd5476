/** Calls into the page's locator library: each evaluates the library text and then one call. */
import browserLocatorScript from './locatorScript.js?raw';
import { browserNative } from './commands';

export { browserLocatorScript };

export type Locator = { label?: string; role?: string; name?: string; text?: string; css?: string; nth?: number };

function callLibrary(call: string, tab: string | undefined): Promise<string> {
  return browserNative.eval({ expression: `${browserLocatorScript}\n${call}`, ...(tab ? { tab } : {}) });
}

/** The element a locator finds now, numbered like the snapshot's refs; nothing when none matched. */
export async function resolveLocator(
  locator: unknown,
  tab: string | undefined,
): Promise<{ ref: string; count: number } | undefined> {
  try {
    const answer = JSON.parse(await callLibrary(`window.__qvLoc.resolve(${JSON.stringify(locator)})`, tab)) as {
      id?: number;
      count?: number;
    };
    return answer.id ? { ref: `e${answer.id}`, count: answer.count ?? 0 } : undefined;
  } catch {
    return undefined;
  }
}

const refId = (ref: string): number | undefined => {
  const match = /^#?e?(\d+)$/i.exec(ref.trim());
  return match ? Number(match[1]) : undefined;
};

/** The most stable locator of a referenced element and whether it is a secret field. */
export async function describeRef(
  ref: string,
  tab: string | undefined,
): Promise<{ target: Locator; secret: boolean } | undefined> {
  const id = refId(ref);
  if (id === undefined) return undefined;
  try {
    const answer = await callLibrary(
      `JSON.stringify({d: window.__qvLoc.describe(${id}), s: window.__qvLoc.secret(${id})})`,
      tab,
    );
    const parsed = JSON.parse(answer) as { d: string; s: boolean };
    if (!parsed.d) return undefined;
    return { target: JSON.parse(parsed.d) as Locator, secret: parsed.s === true };
  } catch {
    return undefined;
  }
}

/** The values a step's locator extracts: the first match, or every match with "all". */
export async function extractByLocator(
  step: { target?: unknown; attr?: unknown; all?: unknown },
  tab: string | undefined,
): Promise<unknown[]> {
  const attr = typeof step.attr === 'string' ? step.attr : 'text';
  const answer = await callLibrary(
    `window.__qvLoc.extract(${JSON.stringify(step.target ?? {})}, ${JSON.stringify(attr)}, ${step.all === true})`,
    tab,
  );
  const list = JSON.parse(answer) as unknown;
  return Array.isArray(list) ? list : [];
}

export function startPicker(tip: string, tab: string | undefined): Promise<string> {
  return callLibrary(`window.__qvLoc.pick(${JSON.stringify(tip)})`, tab);
}

export type PickState =
  { state: 'waiting' } | { state: 'done'; id: number; role?: string; name?: string } | { state: 'cancelled' };

/** The picker's state; any failure counts as still waiting. */
export async function readPick(tab: string | undefined): Promise<PickState> {
  try {
    const answer = await browserNative.eval({
      expression: 'JSON.stringify(window.__qvPick || {state: "waiting"})',
      ...(tab ? { tab } : {}),
    });
    const parsed = JSON.parse(answer) as PickState;
    return parsed && typeof parsed === 'object' && 'state' in parsed ? parsed : { state: 'waiting' };
  } catch {
    return { state: 'waiting' };
  }
}

export async function stopPicker(tab: string | undefined): Promise<void> {
  try {
    await browserNative.eval({
      expression: 'window.__qvPickStop && window.__qvPickStop(), "ok"',
      ...(tab ? { tab } : {}),
    });
  } catch {
    // The page may have gone; nothing is left to stop then.
  }
}
