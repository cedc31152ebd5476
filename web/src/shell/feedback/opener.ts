/** Opening the feedback dialog from anywhere: the chat's rating actions, crash pages, boundaries. */
import { useSyncExternalStore } from 'react';
import type { CrashScene } from '../../core/crash';
import type { SessionMessage } from '../services';

export interface FeedbackPrefill {
  rating?: 'up' | 'down';
  anchorKey?: string;
  messages?: readonly SessionMessage[];
  errorDetail?: string;
  /** The crash scene to attach; null attaches none; absent takes the stored last scene. */
  crash?: CrashScene | null;
}

interface FeedbackRequest {
  open: boolean;
  prefill: FeedbackPrefill;
  /** Bumped on every opening, so a second opening with equal fields still resets the dialog. */
  serial: number;
}

let request: FeedbackRequest = { open: false, prefill: {}, serial: 0 };
const listeners = new Set<() => void>();

function set(next: FeedbackRequest): void {
  request = next;
  for (const listener of [...listeners]) listener();
}

export function openFeedback(prefill: FeedbackPrefill = {}): void {
  set({ open: true, prefill, serial: request.serial + 1 });
}

export function closeFeedback(): void {
  if (request.open) set({ ...request, open: false });
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function useFeedbackRequest(): FeedbackRequest {
  return useSyncExternalStore(subscribe, () => request);
}
