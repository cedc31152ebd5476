/** Cutting one step's tool calls into batches and running a batch with a concurrency limit. */
import { TOOL_META } from '../tools/registry';

export interface PlannedCall {
  name: string;
  args: Record<string, unknown>;
}

export interface ToolBatch<T extends PlannedCall> {
  parallel: boolean;
  items: T[];
}

const BROWSER_PARALLEL_ACTIONS = new Set([
  'goto',
  'back',
  'reload',
  'snapshot',
  'find',
  'text',
  'screenshot',
  'click',
  'fill',
  'select',
  'hover',
  'scroll_into_view',
  'key',
  'scroll',
  'wait_for',
  'eval',
]);

export function isParallelSafe(call: PlannedCall): boolean {
  if (call.name === 'task') return (call.args.subagent_type ?? call.args.type) === 'explore';
  if (call.name === 'browser_use') {
    return (
      typeof call.args.tab === 'string' &&
      call.args.tab !== '' &&
      BROWSER_PARALLEL_ACTIONS.has(String(call.args.action))
    );
  }
  return !!TOOL_META[call.name]?.parallelSafe;
}

export function groupToolBatches<T extends PlannedCall>(calls: T[]): ToolBatch<T>[] {
  const batches: ToolBatch<T>[] = [];
  for (const call of calls) {
    const safe = isParallelSafe(call);
    const last = batches[batches.length - 1];
    const sameTab = (other: T) =>
      call.name === 'browser_use' && other.name === 'browser_use' && other.args.tab === call.args.tab;
    if (safe && last?.parallel && !last.items.some(sameTab)) last.items.push(call);
    else batches.push({ parallel: safe, items: [call] });
  }
  return batches;
}

export async function runWithConcurrency<T, R>(
  items: T[],
  limit: number,
  fn: (item: T, index: number) => Promise<R>,
): Promise<R[]> {
  const results: R[] = new Array(items.length);
  let next = 0;
  const workers = Math.max(1, Math.min(limit, items.length));
  await Promise.all(
    Array.from({ length: workers }, async () => {
      while (next < items.length) {
        const index = next;
        next += 1;
        results[index] = await fn(items[index]!, index);
      }
    }),
  );
  return results;
}

export function toolConcurrency(setting: unknown): number {
  const n = Number(setting);
  if (setting === undefined || setting === null || !Number.isFinite(n) || n < 1) return 10;
  return Math.min(16, Math.floor(n));
}

export function subagentConcurrency(setting: unknown): number {
  const n = Number(setting);
  if (setting === undefined || setting === null || !Number.isFinite(n)) return 5;
  return Math.min(8, Math.max(1, Math.floor(n)));
}
