/**
 * The one listener of the native "pty-data" event, shared by every terminal view: chunks are decoded
 * once and handed to the subscribers of their run.
 */
import { base64ToBytes } from '../../../core/device/imageBytes';
import { getHost, hasNativeHost } from '../../../core/host/nativeHost';
import type { PtyChunk } from './ptyStream';

interface PtyDataPayload {
  runId?: string;
  seq?: number;
  data?: string;
  skipped?: number;
}

const subscribers = new Map<string, Set<(chunk: PtyChunk) => void>>();
let listening: Promise<unknown> | null = null;

function deliver(payload: PtyDataPayload): void {
  if (!payload || typeof payload.runId !== 'string' || typeof payload.seq !== 'number') return;
  const set = subscribers.get(payload.runId);
  if (!set?.size) return;
  const chunk: PtyChunk = {
    seq: payload.seq,
    data: base64ToBytes(payload.data ?? ''),
    skipped: typeof payload.skipped === 'number' ? payload.skipped : 0,
  };
  for (const callback of [...set]) callback(chunk);
}

function startListening(): void {
  if (listening || !hasNativeHost()) return;
  listening = getHost()
    .events.listen<PtyDataPayload>('pty-data', (event) => deliver(event.payload))
    .catch(() => {
      // the next subscription tries again
      listening = null;
    });
}

export function subscribePtyData(runId: string, callback: (chunk: PtyChunk) => void): () => void {
  let set = subscribers.get(runId);
  if (!set) subscribers.set(runId, (set = new Set()));
  set.add(callback);
  startListening();
  return () => {
    set.delete(callback);
    if (!set.size && subscribers.get(runId) === set) subscribers.delete(runId);
  };
}
