/**
 * The answer of a "/compact" turn: not a reply to read but the history turned into a summary,
 * shown as a compaction row with its progress while it runs and the summary behind "View result".
 * A failure's text shows under it like any failed answer's.
 */
import type { DraftProcess, TurnEvent } from '../../agent/turn/records';
import { TurnEventRow } from '../../view/turn/TurnEvents';
import type { SessionMessage } from '../services';

export function isCompactionTurn(message: SessionMessage): boolean {
  return message.role === 'assistant' && !!(message.process as DraftProcess | undefined)?.compactCommand;
}

export function CompactionTurn({ message, process }: { message: SessionMessage; process: DraftProcess }) {
  const live = message.status === 'pending' || message.status === 'streaming';
  const summary = process.compactBoundary?.summary;
  const status = live ? 'running' : summary ? 'done' : message.status === 'error' ? 'failed' : 'stopped';
  const event: TurnEvent = {
    kind: 'compaction',
    id: `compact-${message.key}`,
    trigger: process.compactTrigger ?? 'manual',
    status,
    at: process.compactProgress?.startedAt ?? message.timestamp ?? 0,
    step: 0,
    ...(summary ? { summary } : {}),
    ...(live && process.compactProgress ? { progress: process.compactProgress } : {}),
  };
  return (
    <div data-testid="compaction-turn" data-status={status}>
      <TurnEventRow event={event} process={process} live={live} />
    </div>
  );
}
