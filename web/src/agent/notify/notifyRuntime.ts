/**
 * The page's notification runtime: the centre, the preferences and what the user is looking at.
 * Built by the composition root, which hands it to the screens and to the turns' services.
 */
import { listen } from '../../core/shell/events';
import type { ToolResult } from '../turn';
import type { NotificationCentre } from './notificationCentre';
import type { NotificationPrefsStore } from './notificationPrefs';
import { notificationManageTool, type PermissionAnswer } from './notificationTool';
import type { NotificationPresence } from './notificationTypes';

export interface NotificationRuntime {
  centre: NotificationCentre;
  prefs: NotificationPrefsStore;
  presence: PresenceTracker;
  permission(): Promise<PermissionAnswer>;
  now(): number;
}

/**
 * Visibility from the document; focus from the native "window-focus" event when the host sends
 * one, else the window's own focus tracking; the route from the screens' router.
 */
export class PresenceTracker {
  private nativeFocus: boolean | undefined;
  private windowFocus: boolean | undefined;
  route: () => string = () => '';
  remoteDeviceId: () => string | undefined = () => undefined;

  /** Starts listening; answers the stop. */
  start(): () => void {
    const stops: (() => void)[] = [];
    void listen<boolean>('window-focus', (event) => {
      this.nativeFocus = event.payload !== false;
    })
      .then((unlisten) => stops.push(unlisten))
      .catch(() => undefined);
    if (typeof window !== 'undefined') {
      const onFocus = () => (this.windowFocus = true);
      const onBlur = () => (this.windowFocus = false);
      window.addEventListener('focus', onFocus);
      window.addEventListener('blur', onBlur);
      stops.push(() => {
        window.removeEventListener('focus', onFocus);
        window.removeEventListener('blur', onBlur);
      });
    }
    return () => stops.forEach((stop) => stop());
  }

  current(): NotificationPresence {
    const visible = typeof document === 'undefined' ? true : document.visibilityState !== 'hidden';
    const focused = this.nativeFocus ?? this.windowFocus ?? true;
    const remote = this.remoteDeviceId();
    return { visible, focused, route: this.route(), ...(remote ? { remoteDeviceId: remote } : {}) };
  }
}

/** The tool over the given runtime (the turn's services carry the page's); none answers unavailable. */
export async function notificationManage(
  runtime: NotificationRuntime | null,
  args: Record<string, unknown>,
  context: { sessionId?: string },
): Promise<ToolResult> {
  if (!runtime)
    return { ok: false, content: 'Notifications are not available in this environment.', error: 'unavailable' };
  return notificationManageTool(args, context, {
    centre: runtime.centre,
    prefs: runtime.prefs,
    presence: () => runtime.presence.current(),
    permission: runtime.permission,
    now: runtime.now,
  });
}
