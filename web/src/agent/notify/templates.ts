/** The wording of notifications raised by the runtime itself. */
import type { NotificationInput } from './notificationTypes';

/** Whitespace runs become one blank; empty is none; longer than `limit` is cut to limit − 1 and "…". */
export function clipText(text: string | undefined | null, limit = 120): string | undefined {
  const clean = (text ?? '').replace(/\s+/g, ' ').trim();
  if (!clean) return undefined;
  return clean.length > limit ? `${clean.slice(0, limit - 1)}…` : clean;
}

export const notificationTemplates = {
  backgroundExit(name: string, kind: 'monitor' | 'background', status: string): { title: string; body?: string } {
    const label = clipText(name, 40) ?? 'command';
    return {
      title: kind === 'monitor' ? `Monitor ended: ${label}` : `Background command finished: ${label}`,
      ...(clipText(status) ? { body: clipText(status)! } : {}),
    };
  },
  monitorEvent(name: string, text: string): { title: string; body?: string } {
    const body = clipText(text);
    return { title: `Monitor: ${clipText(name, 40) ?? 'output'}`, ...(body ? { body } : {}) };
  },
  schedulerDone(task: string, reply: string): { title: string; body?: string } {
    const body = clipText(reply);
    return { title: `Scheduled task done: ${clipText(task, 40) ?? ''}`, ...(body ? { body } : {}) };
  },
  schedulerError(task: string, error: string | undefined): { title: string; body: string } {
    return {
      title: `Scheduled task failed: ${clipText(task, 40) ?? ''}`,
      body: clipText(error) ?? 'Open the Tasks page to see the run history',
    };
  },
};

/** How a turn ended, as the chat store reports it. */
export interface TurnEndFacts {
  kind: 'turn.done' | 'turn.error' | 'credits.exhausted';
  /** The question of a local turn; the controlled computer's name for a remote one. */
  title: string;
  message?: string;
  /** A remote turn names the controlled computer's device id as well. */
  target: { sessionId: string; deviceId?: string };
  origin: { remoteInitiated: boolean };
  run: { route: string; durationMs: number };
}

/**
 * The notification of a finished turn. A remote turn (route "remote") names the computer it ran on
 * in the title; a local one carries its question as the body.
 */
export function turnEndNotification(end: TurnEndFacts): NotificationInput {
  const remote = end.run.route === 'remote';
  const device = remote ? clipText(end.title, 40) : undefined;
  const question = remote ? undefined : clipText(end.title);
  const common = {
    kind: end.kind,
    target: end.target,
    origin: device ? { ...end.origin, deviceName: device } : end.origin,
    run: { route: end.run.route, channel: end.run.route, durationMs: end.run.durationMs },
  };
  if (end.kind === 'credits.exhausted') {
    const short = remote ? undefined : clipText(end.title, 60);
    return {
      ...common,
      title: 'Out of credits; the task has stopped',
      body: short
        ? `"${short}" will continue once you check in or top up`
        : 'You can continue after checking in or topping up',
    };
  }
  if (end.kind === 'turn.error') {
    return {
      ...common,
      title: device ? `Conversation failed on ${device}` : 'Conversation failed',
      body: clipText(end.message) ?? question ?? 'Open the session to see the error details',
    };
  }
  return {
    ...common,
    title: device ? `Conversation finished on ${device}` : 'Conversation finished',
    body: question ?? 'Open the session to see the result',
  };
}

/** The exit status of a background command in words. */
export function exitStatusText(exitCode: number | null | undefined, stoppedReason?: string | null): string {
  if (stoppedReason) return `stopped (${stoppedReason})`;
  if (exitCode === 0) return 'exited successfully';
  if (typeof exitCode === 'number') return `exited with code ${exitCode}`;
  return 'ended';
}
