/** Asking the user about one kind of action from inside a tool call. */
import type { ToolContext } from './context';

export type ActionAsk = (
  title: string,
  consequence: string,
  detail: string | (string | false | undefined)[],
  options?: { confirmLabel?: string; destructive?: boolean },
) => Promise<boolean>;

/** The approval gate for `kind` in this call; detail lines that are empty are left out. */
export function actionAsker(context: ToolContext, kind: string): ActionAsk {
  return (title, consequence, detail, options = {}) =>
    context.services.approvals.actions.request(
      {
        kind,
        sessionId: context.sessionId,
        toolId: context.toolId ?? '',
        title,
        consequence,
        detail: Array.isArray(detail) ? detail.filter((line): line is string => !!line).join('\n') : detail,
        ...options,
      },
      context.signal,
      context.hookApproval,
    );
}
