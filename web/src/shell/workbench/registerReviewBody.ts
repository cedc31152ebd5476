/** Offers the side pane's "changes" kind; the review pane's code loads when the pane first shows it. */
import { lazySidePaneBody, registerSidePaneBody } from '../../view/workbench/sidePane/paneBodies';

let registered = false;

/** Offers the "changes" kind in the side pane (once). */
export function registerReviewBody(): void {
  if (registered) return;
  registered = true;
  registerSidePaneBody(
    'changes',
    lazySidePaneBody(() => import('./ReviewBody').then((m) => m.ReviewBody)),
  );
}
