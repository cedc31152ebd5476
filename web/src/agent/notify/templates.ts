/** The wording of notifications raised by the runtime itself. */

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

/** The exit status of a background command in words. */
export function exitStatusText(exitCode: number | null | undefined, stoppedReason?: string | null): string {
  if (stoppedReason) return `stopped (${stoppedReason})`;
  if (exitCode === 0) return 'exited successfully';
  if (typeof exitCode === 'number') return `exited with code ${exitCode}`;
  return 'ended';
}
