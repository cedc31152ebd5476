/**
 * One-shot requests for the changes review: which root, scope and file to show next. The review
 * pane takes each request when it mounts or when one arrives; whoever shows the pane leaves the
 * request here and then brings the pane up.
 */
import type { ReviewScope } from './reviewModel';

export interface ReviewRequest {
  root?: string;
  scope?: ReviewScope;
  path?: string;
}

let pending: ReviewRequest = {};
const listeners = new Set<() => void>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/** Leaves a request for the pane (each given field replaces the waiting one). */
export function requestReview(request: ReviewRequest): void {
  pending = {
    ...pending,
    ...(request.root !== undefined ? { root: request.root } : {}),
    ...(request.scope !== undefined ? { scope: request.scope } : {}),
    ...(request.path !== undefined ? { path: request.path } : {}),
  };
  notify();
}

/** Answers the waiting request and clears it. */
export function takeReviewRequest(): ReviewRequest {
  const taken = pending;
  pending = {};
  return taken;
}

export function subscribeReviewRequests(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// The file the reader chose in the pane (the tree or the previous/next buttons), for whoever keeps
// it elsewhere, such as the phone's changes page in its route.
const choiceListeners = new Set<(path: string) => void>();

export function announceReviewChoice(path: string): void {
  for (const listener of [...choiceListeners]) listener(path);
}

export function subscribeReviewChoice(listener: (path: string) => void): () => void {
  choiceListeners.add(listener);
  return () => choiceListeners.delete(listener);
}
