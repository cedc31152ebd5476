/** "Open in terminal" on a tool card: reveals the card's background run in the terminal panel. */
import { CardLinkButton } from '../CardLinkButton';
import { useViewT } from '../../i18n';
import { requestTerminalOpen } from './terminalTabs';

/** The run a tool call left in the terminal: a shell command sent to the background, or a task. */
export function terminalRunIdOf(name: string, meta: Record<string, unknown> | undefined): string | undefined {
  const id =
    name === 'run_shell'
      ? meta?.backgroundRunId
      : name === 'run_background' || name === 'monitor'
        ? meta?.taskId
        : undefined;
  return typeof id === 'string' && id ? id : undefined;
}

export function OpenInTerminalButton({ runId, testId }: { runId: string; testId: string }) {
  const t = useViewT();
  return (
    <CardLinkButton
      testId={testId}
      label={t('terminal.openInTerminal')}
      onActivate={() => requestTerminalOpen(runId)}
    />
  );
}
