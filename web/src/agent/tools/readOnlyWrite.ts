/** A write under a read-only sandbox goes through only with the user's approval. */
import { t } from '../../core/i18n/i18n';
import type { ToolResult } from '../turn';
import type { AgentWorkspace, ToolContext } from './context';

export async function confirmReadOnlyWrite(
  context: ToolContext,
  workspace: AgentWorkspace,
  path: string,
  detail: string,
): Promise<{ ok: true } | { ok: false; result: ToolResult }> {
  if (workspace.security.sandboxMode !== 'readOnly') return { ok: true };
  const approved = await context.services.approvals.actions.request(
    {
      kind: 'file_write',
      sessionId: context.sessionId,
      toolId: context.toolId ?? '',
      title: t('approval:action.fileWrite.title', { path }),
      consequence: t('approval:action.fileWrite.consequence'),
      detail,
      confirmLabel: t('approval:action.fileWrite.confirm'),
      destructive: false,
    },
    context.signal,
    context.hookApproval,
  );
  if (approved) return { ok: true };
  const content = context.signal?.aborted
    ? 'Cancelled'
    : `The user did not approve writing ${path}: this workspace's sandbox is read-only. Do not retry the write; explain what you wanted to change and let the user decide (they can switch the sandbox level in the composer or approve the write).`;
  return {
    ok: false,
    result: { ok: false, content, error: 'unauthorized', meta: { phase: 'unauthorized', path, relPath: path } },
  };
}
