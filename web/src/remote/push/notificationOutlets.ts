import { IN_APP_ONLY } from '../../agent/notify/notificationTypes';
import { hasNativeHost } from '../../core/host/nativeHost';
import { i18n, t } from '../../core/i18n/i18n';
import { stableDeviceId, type ApiClient, type RuntimeTokens } from '../../model/service';
import { PushOutbox, type ForwardedNotification, type PushOutboxDeps } from './pushOutbox';

/** A notification as the notification centre posts it. */
export interface PostedNotification {
  id: string;
  kind: string;
  category: string;
  at: number;
  title: string;
  body?: string;
  target?: { sessionId?: string; deviceId?: string; route?: string };
}

/** What the centre decided for it; a push is sent only when it did not rule one out. */
export interface PostedDecision {
  push?: boolean;
}

/** The push switches of the notification preferences. */
export interface PushPrefs {
  enabled: boolean;
  includeContent: boolean;
}

export type NotificationOutlet = (notification: PostedNotification, decision?: PostedDecision) => void;

/** Kinds that stay inside the app: never a system notification, never a push. */
export const IN_APP_ONLY_KINDS: ReadonlySet<string> = IN_APP_ONLY;

export function genericPushTitle(kind: string): string {
  const key = `remote:push.title.${kind.replace(/\./g, '_')}`;
  const generic = t('remote:push.title.generic');
  return i18n.exists(key) ? t(key) : generic;
}

/**
 * The forwarded form of a notification. Without `includeContent` nothing written by a session
 * leaves the device: the title is the kind's generic one and the body is empty.
 */
export function forwardedNotification(
  notification: PostedNotification,
  source: { deviceId: string; deviceName: string },
  includeContent: boolean,
): ForwardedNotification {
  const out: ForwardedNotification = {
    id: notification.id,
    kind: notification.kind,
    category: notification.category,
    at: notification.at,
    sourceDeviceId: source.deviceId,
    sourceDeviceName: source.deviceName || t('remote:push.thisDevice'),
    title: includeContent ? notification.title : genericPushTitle(notification.kind),
    body: includeContent ? (notification.body ?? '') : '',
  };
  if (notification.target?.sessionId) out.sessionId = notification.target.sessionId;
  return out;
}

export interface PushOutletDeps {
  outbox: Pick<PushOutbox, 'enqueue'>;
  prefs: () => PushPrefs;
  deviceId: () => string;
  deviceName: () => string;
}

/** The outlet that queues each posted notification for the phone, when push is on. */
export function createPushOutlet(deps: PushOutletDeps): NotificationOutlet {
  return (notification, decision) => {
    const prefs = deps.prefs();
    if (!prefs.enabled || IN_APP_ONLY_KINDS.has(notification.kind) || decision?.push === false) return;
    deps.outbox.enqueue(
      forwardedNotification(
        notification,
        { deviceId: deps.deviceId(), deviceName: deps.deviceName() },
        prefs.includeContent,
      ),
    );
  };
}

export interface NotificationOutletOptions {
  /** This computer's name as its executor gives it (`PageExecutor.deviceName`); empty means "This device". */
  deviceName: () => string;
  /** The service client the pushes are sent through. */
  api: ApiClient;
  /** The page's device tokens; a push whose token was refused gets a fresh one. */
  tokens: Pick<RuntimeTokens, 'renew'>;
  /** The notification centre's push outlet slot: installs the outlet, answers its removal. */
  attachOutlet?: (outlet: NotificationOutlet) => () => void;
  /** The push preferences; off until the notification preferences provide them. */
  prefs?: () => PushPrefs;
  /** For tests: the outbox's service calls. */
  outbox?: Partial<PushOutboxDeps>;
  /** Overrides the desktop check (tests run without a shell). */
  desktop?: boolean;
}

const PUSH_OFF: PushPrefs = { enabled: false, includeContent: false };

/**
 * Installs the desktop's push outlet. Only desktops forward; a mobile build would register its
 * push token instead, which this Linux build has no host for.
 */
export function installNotificationOutlets(options: NotificationOutletOptions): () => void {
  const desktop = options.desktop ?? hasNativeHost();
  if (!desktop || !options.attachOutlet) return () => undefined;
  const outbox = new PushOutbox({
    send: (body, token) => options.api.pushSend(body, token),
    freshDeviceToken: () => options.tokens.renew(options.api, 'default'),
    ...options.outbox,
  });
  const outlet = createPushOutlet({
    outbox,
    prefs: options.prefs ?? (() => PUSH_OFF),
    deviceId: stableDeviceId,
    deviceName: options.deviceName,
  });
  const detach = options.attachOutlet(outlet);
  return () => {
    detach();
    outbox.dispose();
  };
}
