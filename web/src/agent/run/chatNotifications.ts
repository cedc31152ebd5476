/**
 * Turns what waits for the user into notifications: approval requests and questions (of this
 * device's turns and of the computer it controls), a new version ready to install, and what
 * happens to the link to a controlled computer (offline, back, replaced, revoked, recovered).
 * Each request, version or notice is posted once; a request leaves the centre once it is answered.
 */
import { t } from '../../core/i18n/i18n';
import type { NotificationInput } from '../notify/notificationTypes';
import { clipText } from '../notify/templates';

export interface PromptQueueView {
  snapshot(): { id: string; payload: unknown } | null;
  subscribe(listener: () => void): () => void;
}

export interface QuestionQueueView {
  snapshot(): { id: string; sessionId?: string; questions: readonly { question: string }[] } | undefined;
  subscribe(listener: () => void): () => void;
}

export interface ControlledComputer {
  deviceId: string;
  deviceName: string;
  peerOnline: boolean;
  /** Conversations running there now. */
  running: number;
  shell: PromptQueueView;
  action: PromptQueueView;
  questions: QuestionQueueView;
}

export interface RemoteNoticeView {
  id: string;
  kind: 'executor-recovered' | 'control-replaced' | 'control-revoked';
  deviceName: string;
  blocked?: boolean;
}

export interface ChatNotificationDeps {
  post(notification: NotificationInput): void;
  /** Takes back what was posted under the key. */
  retract(dedupeKey: string): void;
  /** This device's own prompt queues. */
  shell: PromptQueueView;
  action: PromptQueueView;
  questions: QuestionQueueView;
  remote?: {
    /** The computer this device controls, or undefined in local mode. */
    current(): ControlledComputer | undefined;
    subscribe(listener: () => void): () => void;
    notices(): readonly RemoteNoticeView[];
    subscribeNotices(listener: () => void): () => void;
  };
  update?: {
    /** The version ready to install, if any. */
    readyVersion(): string | undefined;
    subscribe(listener: () => void): () => void;
  };
}

const T = 'notifications:template.';
/** The name of a computer that did not give one. */
const executor = () => t(`${T}controlRevoked.executor`);

/** The wording of the chat's own notifications, in the interface's language. */
export const chatNotificationTexts = {
  shell: (device?: string) => (device ? t(`${T}approval.shellOnDevice`, { device }) : t(`${T}approval.shell`)),
  action: (device?: string) => (device ? t(`${T}approval.actionOnDevice`, { device }) : t(`${T}approval.action`)),
  get approvalBody() {
    return t(`${T}approval.body`);
  },
  question: (device?: string) => (device ? t(`${T}question.titleOnDevice`, { device }) : t(`${T}question.title`)),
  get questionBody() {
    return t(`${T}question.body`);
  },
  peerOffline: (device: string) => t(`${T}peerOffline.title`, { device }),
  peerOfflineRunning: (count: number) => t(`${T}peerOffline.bodyRunning`, { count }),
  get peerOfflineIdle() {
    return t(`${T}peerOffline.bodyIdle`);
  },
  peerOnline: (device: string) => t(`${T}peerOnline.title`, { device }),
  controlReplaced: (device: string) => t(`${T}controlReplaced.title`, { device }),
  get controlReplacedBody() {
    return t(`${T}controlReplaced.body`);
  },
  controlRevoked: (device: string) => t(`${T}controlRevoked.kickedTitle`, { device }),
  controlBlocked: (device: string) => t(`${T}controlRevoked.blockedTitle`, { device }),
  get controlBlockedBody() {
    return t(`${T}controlRevoked.blockedBody`);
  },
  get controlRevokedBody() {
    return t(`${T}controlRevoked.body`);
  },
  executorRecovered: (device: string) => t(`${T}executorRecovered.title`, { device }),
  get executorRecoveredBody() {
    return t(`${T}executorRecovered.body`);
  },
  updateReady: (version: string) => t(`${T}updateReady.title`, { version }),
  get updateReadyBody() {
    return t(`${T}updateReady.body`);
  },
};

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

/** What a prompt asks, for its body: the command, or "title: consequence". */
function summaryOf(kind: 'shell' | 'action', payload: Record<string, unknown>): string | undefined {
  if (kind === 'shell') return clipText(text(payload.command));
  const title = text(payload.title)?.trim();
  const consequence = text(payload.consequence)?.trim();
  if (title && consequence) return clipText(`${title}: ${consequence}`);
  return clipText(title ?? consequence);
}

/** Installs the producers; the answer removes them. */
export function installChatStoreNotifications(deps: ChatNotificationDeps): () => void {
  const seen = new Set<string>();
  const offs: (() => void)[] = [];
  const once = (key: string, notification: () => NotificationInput) => {
    if (seen.has(key)) return;
    seen.add(key);
    deps.post(notification());
  };

  // The queues show one request at a time: when another (or none) shows, the posted one was
  // answered, refused or withdrawn, and no longer waits for the user.
  const pending = () => {
    let posted: { entry: string; key: string } | undefined;
    return (entry: string | undefined, key?: () => string) => {
      if (posted && posted.entry !== entry) {
        deps.retract(posted.key);
        posted = undefined;
      }
      if (entry && key && !posted) posted = { entry, key: key() };
    };
  };

  const watchPrompt = (queue: PromptQueueView, kind: 'shell' | 'action', device?: () => ControlledComputer) => {
    const track = pending();
    const check = () => {
      const entry = queue.snapshot();
      if (!entry) return track(undefined);
      const outer = record(entry.payload);
      // A controlled computer's prompt carries its own request id and the request inside.
      const controlled = device?.();
      const requestId = controlled ? (text(outer.requestId) ?? entry.id) : entry.id;
      const payload = controlled ? record(outer.payload) : outer;
      const sessionId = text(controlled ? outer.cid : outer.sessionId) ?? text(payload.sessionId);
      const name = controlled ? controlled.deviceName || executor() : undefined;
      once(`${kind}:${controlled?.deviceId ?? ''}:${requestId}`, () => ({
        kind: kind === 'shell' ? 'approval.shell' : 'approval.action',
        title: kind === 'shell' ? chatNotificationTexts.shell(name) : chatNotificationTexts.action(name),
        body: summaryOf(kind, payload) ?? chatNotificationTexts.approvalBody,
        target: {
          ...(sessionId ? { sessionId } : {}),
          ...(controlled ? { deviceId: controlled.deviceId } : {}),
        },
        origin: controlled ? { remoteInitiated: false, deviceName: name } : { remoteInitiated: false },
        dedupeKey: `${kind}:${requestId}`,
      }));
      track(entry.id, () => `${kind}:${requestId}`);
    };
    check();
    return queue.subscribe(check);
  };

  const watchQuestions = (queue: QuestionQueueView, device?: () => ControlledComputer) => {
    const track = pending();
    const check = () => {
      const item = queue.snapshot();
      if (!item) return track(undefined);
      const controlled = device?.();
      const name = controlled ? controlled.deviceName || executor() : undefined;
      once(`question:${controlled?.deviceId ?? ''}:${item.id}`, () => ({
        kind: 'question',
        title: chatNotificationTexts.question(name),
        body: clipText(item.questions[0]?.question) ?? chatNotificationTexts.questionBody,
        target: {
          ...(item.sessionId ? { sessionId: item.sessionId } : {}),
          ...(controlled ? { deviceId: controlled.deviceId } : {}),
        },
        origin: controlled ? { remoteInitiated: false, deviceName: name } : { remoteInitiated: false },
        dedupeKey: `question:${item.id}`,
      }));
      track(item.id, () => `question:${item.id}`);
    };
    check();
    return queue.subscribe(check);
  };

  offs.push(watchPrompt(deps.shell, 'shell'), watchPrompt(deps.action, 'action'), watchQuestions(deps.questions));

  const remote = deps.remote;
  if (remote) {
    // The controlled computer's queues are followed while it is the same one.
    let followed: { computer: ControlledComputer; offs: (() => void)[] } | undefined;
    let peer: { deviceId: string; online: boolean } | undefined;
    let offlineCount = 0;
    let onlineCount = 0;
    const follow = () => {
      const computer = remote.current();
      if (followed && followed.computer.deviceId === computer?.deviceId && followed.computer.shell === computer.shell) {
        followed.computer = computer;
      } else {
        for (const off of followed?.offs ?? []) off();
        followed = undefined;
        if (computer) {
          const entry: { computer: ControlledComputer; offs: (() => void)[] } = { computer, offs: [] };
          followed = entry;
          const current = () => entry.computer;
          entry.offs.push(
            watchPrompt(computer.shell, 'shell', current),
            watchPrompt(computer.action, 'action', current),
            watchQuestions(computer.questions, current),
          );
        }
      }
      if (!computer) {
        peer = undefined;
        return;
      }
      const name = computer.deviceName || executor();
      if (peer?.deviceId === computer.deviceId && peer.online !== computer.peerOnline) {
        const target = { route: '/notifications', deviceId: computer.deviceId };
        if (!computer.peerOnline) {
          offlineCount += 1;
          deps.post({
            kind: 'peer.offline',
            title: chatNotificationTexts.peerOffline(name),
            body:
              computer.running > 0
                ? chatNotificationTexts.peerOfflineRunning(computer.running)
                : chatNotificationTexts.peerOfflineIdle,
            target,
            origin: { deviceName: name },
            dedupeKey: `peer.offline:${computer.deviceId}:${offlineCount}`,
          });
        } else {
          onlineCount += 1;
          deps.post({
            kind: 'peer.online',
            title: chatNotificationTexts.peerOnline(name),
            target,
            origin: { deviceName: name },
            dedupeKey: `peer.online:${computer.deviceId}:${onlineCount}`,
          });
        }
      }
      peer = { deviceId: computer.deviceId, online: computer.peerOnline };
    };
    follow();
    offs.push(remote.subscribe(follow), () => {
      for (const off of followed?.offs ?? []) off();
      followed = undefined;
    });

    const checkNotices = () => {
      for (const notice of remote.notices()) {
        const name = notice.deviceName || executor();
        once(`notice:${notice.id}`, () => {
          if (notice.kind === 'control-replaced')
            return {
              kind: 'control.replaced',
              title: chatNotificationTexts.controlReplaced(name),
              body: chatNotificationTexts.controlReplacedBody,
              origin: { deviceName: name },
            };
          if (notice.kind === 'control-revoked')
            return {
              kind: 'control.revoked',
              title: notice.blocked
                ? chatNotificationTexts.controlBlocked(name)
                : chatNotificationTexts.controlRevoked(name),
              body: notice.blocked
                ? chatNotificationTexts.controlBlockedBody
                : chatNotificationTexts.controlRevokedBody,
              origin: { deviceName: name },
            };
          return {
            kind: 'executor.recovered',
            title: chatNotificationTexts.executorRecovered(name),
            body: chatNotificationTexts.executorRecoveredBody,
            origin: { deviceName: name },
          };
        });
      }
    };
    checkNotices();
    offs.push(remote.subscribeNotices(checkNotices));
  }

  const update = deps.update;
  if (update) {
    const check = () => {
      const version = update.readyVersion();
      if (!version) return;
      once(`update:${version}`, () => ({
        kind: 'update.ready',
        title: chatNotificationTexts.updateReady(version),
        body: chatNotificationTexts.updateReadyBody,
        target: { route: '/settings?tab=about' },
        dedupeKey: `update.ready:${version}`,
      }));
    };
    check();
    offs.push(update.subscribe(check));
  }

  return () => {
    for (const off of offs.splice(0)) off();
  };
}
