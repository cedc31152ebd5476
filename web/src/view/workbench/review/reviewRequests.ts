/**
 * One-shot requests for the changes review: which root, scope and file to show next. The review
 * pane takes each request when it mounts or when one arrives; whoever shows the pane registers an
 * opener, so a "Review changes" button can both leave the request and bring the pane up.
 */
import type { ReviewScope } from './reviewModel';

export interface ReviewRequest {
  root?: string;
  scope?: ReviewScope;
  path?: string;
}

let pending: ReviewRequest = {};
const listeners = new Set<() => void>();
let opener: ((request: ReviewRequest) => void) | null = null;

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

/** The function that shows the review pane; the returned function removes it again. */
export function setReviewOpener(open: (request: ReviewRequest) => void): () => void {
  opener = open;
  return () => {
    if (opener === open) opener = null;
  };
}

/** Leaves the request and shows the pane; false when nothing can show it. */
export function openReview(request: ReviewRequest): boolean {
  requestReview(request);
  if (!opener) return false;
  opener(request);
  return true;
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

export function _resetReviewRequestsForTest(): void {
  pending = {};
  opener = null;
  listeners.clear();
  choiceListeners.clear();
}
