import { currentToasts, dismissToast } from '../toast';

/** Dismisses every toast on screen, and with them their timers: a test starts from an empty stack. */
export function dismissAllToasts(): void {
  for (const toast of currentToasts()) dismissToast(toast.id);
}
