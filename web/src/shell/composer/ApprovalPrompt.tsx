/** The approval prompt above the composer: one shell command or sensitive action at a time. */
import { useSyncExternalStore } from 'react';
import type { ActionApprovalRequest, ApprovalScope } from '../../agent/approvals/actionApprovals';
import type { ApprovalQueue, QueueEntry } from '../../agent/approvals/queue';
import { actionKind, isListedActionKind, shellHitTexts, shellReasonText } from '../../agent/approvals/risk';
import type { ShellApprovalRequest } from '../../agent/approvals/shellGate';
import { useApprovals, useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';

const NO_QUEUE = {
  subscribe: () => () => undefined,
  snapshot: () => null,
};

function useQueueEntry<P, X>(queue: ApprovalQueue<P, X> | undefined): QueueEntry<P> | null {
  const source = queue ?? NO_QUEUE;
  // The queue hands out a fresh snapshot object on every call; keep the current one stable by id.
  const read = () => {
    const entry = source.snapshot() as QueueEntry<P> | null;
    return entry ? `${entry.id}` : '';
  };
  const id = useSyncExternalStore((listener) => source.subscribe(listener), read, read);
  return id ? (source.snapshot() as QueueEntry<P> | null) : null;
}

/** Which remembered scopes an action may offer; a remote controller never gets "always". */
export function actionScopes(request: ActionApprovalRequest, remote: boolean): ApprovalScope[] {
  // A per-item record is remembered by its tool, which offers the wider scopes through `onScope`.
  if ((request.perItemMemory && !request.onScope) || !isListedActionKind(request.kind)) return ['once'];
  const row = actionKind(request.kind);
  const scopes: ApprovalScope[] = ['once'];
  if (row.session || row.always) scopes.push('session');
  if (row.always && !remote) scopes.push('always');
  return scopes;
}

const SCOPE_TEST_IDS: Record<ApprovalScope, string> = {
  once: 'approval-once',
  session: 'approval-session',
  always: 'approval-always',
};

export function ApprovalPrompt({ sessionId }: { sessionId: string | undefined }) {
  const services = useShellServices();
  const approvals = useApprovals();
  const shell = useQueueEntry(approvals.shell);
  const action = useQueueEntry(approvals.actions);
  const remote = services.remoteControlled();
  if (shell && (!sessionId || shell.payload.sessionId === sessionId)) {
    return <ShellApproval entry={shell} remote={remote} />;
  }
  if (action && (!sessionId || action.payload.sessionId === sessionId)) {
    return <ActionApproval entry={action} remote={remote} />;
  }
  return null;
}

function PromptFrame({
  title,
  destructive,
  children,
  kind,
}: {
  title: string;
  destructive?: boolean;
  children: React.ReactNode;
  kind: string;
}) {
  return (
    <section
      role="alertdialog"
      aria-label={title}
      data-testid="approval-prompt"
      data-kind={kind}
      className={`qv-approval mb-2 rounded-xl border p-3 text-sm ${destructive ? 'border-red-500/60' : 'border-amber-500/50'} bg-[var(--qv-surface)]`}
    >
      <h3 className="mb-1 font-medium">{title}</h3>
      {children}
    </section>
  );
}

function ShellApproval({ entry, remote }: { entry: QueueEntry<ShellApprovalRequest>; remote: boolean }) {
  const { t } = useT();
  const queue = useApprovals().shell;
  const request = entry.payload;
  // Remembering moves the workspace to the reviewer; only offered where that applies.
  const canRemember =
    !remote && (request.approvalMode === 'ask' || !request.approvalMode) && !request.aiVerdict && !!request.workspaceId;
  // Findings and reason in the interface language; a hook's prefix keeps the native reason.
  const hits = shellHitTexts(request);
  const reason = request.hookForced ? request.reason : shellReasonText(request.reasonCode, request.reason);
  return (
    <PromptFrame
      title={t(request.origin === 'denied' ? 'approval:shell.retryAfterDenial' : 'approval:shell.title')}
      kind="shell"
      destructive={request.risk === 'critical'}
    >
      <pre
        className="qv-code mb-2 max-h-40 overflow-auto whitespace-pre-wrap break-all rounded-md p-2 text-xs"
        data-testid="approval-command"
      >
        {request.command}
      </pre>
      <p className="text-xs text-[var(--qv-muted)]">
        {t(`tools:shellRisk.${request.risk}`)}
        {/* "." is the workspace itself, which the prompt is about anyway. */}
        {request.cwd && request.cwd !== '.' ? ` · ${request.cwd}` : ''}
      </p>
      {reason && <p className="mt-1 text-xs">{reason}</p>}
      {hits.length > 0 && (
        <ul className="mt-1 list-disc pl-5 text-xs" data-testid="approval-findings">
          {hits.map((hit, i) => (
            <li key={`${i}:${hit}`}>{hit}</li>
          ))}
        </ul>
      )}
      <div className="mt-2 flex flex-wrap justify-end gap-2">
        <button
          type="button"
          className="qv-btn qv-btn-ghost"
          data-testid="approval-reject"
          onClick={() => queue.reject()}
        >
          {t('approval:reject')}
        </button>
        {canRemember && (
          <button
            type="button"
            className="qv-btn qv-btn-outline"
            data-testid="approval-always"
            onClick={() => void queue.approve({ remember: true })}
          >
            {t('approval:remember')}
          </button>
        )}
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          data-testid="approval-once"
          onClick={() => void queue.approve({})}
        >
          {t('approval:approve')}
        </button>
      </div>
    </PromptFrame>
  );
}

function ActionApproval({ entry, remote }: { entry: QueueEntry<ActionApprovalRequest>; remote: boolean }) {
  const { t } = useT();
  const queue = useApprovals().actions;
  const request = entry.payload;
  const scopes = actionScopes(request, remote);
  const label = (scope: ApprovalScope) => {
    if (scope === 'once') return request.confirmLabel ?? t('approval:scope.once');
    if (scope === 'always' && request.kind === 'computer') return t('approval:action.computer.access.always');
    return t(`approval:scope.${scope}`);
  };
  return (
    <PromptFrame title={request.title} kind={request.kind} destructive={request.destructive}>
      <p>{request.consequence}</p>
      {request.detail && (
        <pre className="qv-code mt-2 max-h-40 overflow-auto whitespace-pre-wrap rounded-md p-2 text-xs">
          {request.detail}
        </pre>
      )}
      <div className="mt-2 flex flex-wrap justify-end gap-2">
        <button
          type="button"
          className="qv-btn qv-btn-ghost"
          data-testid="approval-reject"
          onClick={() => queue.reject()}
        >
          {t('approval:reject')}
        </button>
        {[...scopes].reverse().map((scope) => (
          <button
            key={scope}
            type="button"
            data-testid={SCOPE_TEST_IDS[scope]}
            className={`qv-btn ${scope === 'once' ? (request.destructive ? 'qv-btn-danger' : 'qv-btn-brand') : 'qv-btn-outline'}`}
            onClick={() => void queue.approve({ scope })}
          >
            {label(scope)}
          </button>
        ))}
      </div>
    </PromptFrame>
  );
}
