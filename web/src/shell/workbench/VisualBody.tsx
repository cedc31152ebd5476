/**
 * The visual pane where the chat page places it: the side pane's "visual" body, the workbench
 * layout's docked panel, and the header switch. They read the conversation's messages from the
 * chat store and hand "Ask AI to fix" to the composer.
 */
import type { ComputerFiles } from '../../core/computer/activeComputer';
import { useActiveComputer } from '../../view/services/ServicesProvider';
import { useUiStore } from '../../view/hooks/useUiStore';
import { useFormFactor } from '../../view/hooks/useFormFactor';
import { registerSidePaneBody, type SidePaneBodyProps } from '../../view/workbench/sidePane/paneBodies';
import { closeSidePane } from '../../view/workbench/sidePane/sidePaneState';
import { VisualPane } from '../../view/workbench/visual/VisualPane';
import { VisualPanel, VisualSwitch } from '../../view/workbench/visual/VisualPanel';
import { setPendingDraft } from '../scaffold/pendingComposer';
import { useShellServices } from '../useShellServices';
import { useMessageRecords } from '../chat/streamFrames';
import type { LiveVisualMessage } from '../../preview/visual/live';

function useVisualMessages(sessionId: string | null | undefined): readonly LiveVisualMessage[] {
  const { chat } = useShellServices();
  return useMessageRecords(chat.store, sessionId ?? undefined) as readonly LiveVisualMessage[];
}

const askAi = (text: string) => setPendingDraft(text);

/**
 * What the visual pane needs of the active computer's files: this computer's browser opens its pages
 * (and a page is pinned) only where they are this computer's files; media of another computer comes
 * over the relay link, under its smaller limit.
 */
function visualPlace(files: ComputerFiles): { local: boolean; remote: boolean } {
  return { local: files.opensWithLocalApps, remote: files.link !== null };
}

export function VisualPaneBody({ sessionId, workspace }: SidePaneBodyProps) {
  const messages = useVisualMessages(sessionId);
  const place = visualPlace(useActiveComputer().files);
  const roots = workspace?.roots.map((r) => r.path) ?? [];
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="codex-pane-visual">
      <VisualPane
        sessionId={sessionId}
        messages={messages}
        workspacePath={roots[0]}
        roots={roots}
        workspaceId={workspace?.id ?? null}
        onAskAi={askAi}
        local={place.local}
        remote={place.remote}
      />
    </div>
  );
}

let registered = false;

/** Offers the "visual" kind in the side pane (once). */
export function registerVisualPaneBody(): void {
  if (registered) return;
  registered = true;
  registerSidePaneBody('visual', VisualPaneBody);
}

/** The workbench layout's panel. */
export function ShellVisualPanel({
  sessionId,
  workspaceId,
  roots,
  column,
}: {
  sessionId: string | null;
  workspaceId: string | null;
  roots: readonly string[];
  column: boolean;
}) {
  const messages = useVisualMessages(sessionId);
  const place = visualPlace(useActiveComputer().files);
  return (
    <VisualPanel
      sessionId={sessionId}
      messages={messages}
      workspacePath={roots[0]}
      roots={roots}
      workspaceId={workspaceId}
      onAskAi={askAi}
      local={place.local}
      remote={place.remote}
      column={column}
    />
  );
}

export function HeaderVisualSwitch({
  sessionId,
  variant,
}: {
  sessionId: string | null;
  variant: 'codex' | 'workbench';
}) {
  const messages = useVisualMessages(sessionId);
  const open = useUiStore((s) => s.visualPanelOpen);
  const desktop = useFormFactor() === 'desktop';
  const close = () =>
    variant === 'codex' && desktop ? closeSidePane() : useUiStore.getState().toggleVisualPanel(false);
  return <VisualSwitch sessionId={sessionId} messages={messages} open={open} onClose={close} />;
}
