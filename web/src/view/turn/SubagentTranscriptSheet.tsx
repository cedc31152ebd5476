/** The whole narration of a subagent run in a side sheet, drawn with the ordinary turn view. */
import { Dialog } from 'radix-ui';
import { useMemo } from 'react';
import type { DraftProcess } from '../../agent/turn';
import { i18n } from '../../core/i18n/i18n';
import { formatCredits } from '../../model/billing';
import { useViewT } from '../i18n';
import { AgentSegments } from './AgentSegments';
import { parseTurnSegments } from './timeline';
import type { SubagentTranscriptSheetProps } from './transcriptSheetContext';

export type { SubagentTranscriptSheetProps } from './transcriptSheetContext';

export function SubagentTranscriptSheet({
  open,
  onOpenChange,
  transcript,
  meta,
  running = false,
}: SubagentTranscriptSheetProps) {
  const t = useViewT();
  const parsed = useMemo(() => parseTurnSegments(transcript.content), [transcript.content]);
  const process = useMemo<DraftProcess>(
    () => ({
      searchStatus: 'off',
      sources: [],
      mode: 'agent',
      agentChannel: 'local',
      agentStatus: running ? 'running' : 'done',
      agentTools: transcript.tools,
    }),
    [running, transcript.tools],
  );
  if (!open) return null;
  const toolCalls = meta.toolCalls ?? transcript.tools.length;
  const parts = [
    meta.subagentType ?? '',
    meta.steps !== undefined ? t('transcript.steps', { count: meta.steps }) : '',
    t('transcript.toolCalls', { count: toolCalls }),
    meta.subModel ?? '',
    meta.subCredits !== undefined
      ? t('transcript.credits', { credits: formatCredits(meta.subCredits, i18n.language || 'en-US') })
      : '',
  ].filter(Boolean);
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="qv-sheet-overlay" />
        <Dialog.Content
          className="qv-sheet qv-detail-sheet"
          data-testid="subagent-transcript"
          style={{ position: 'fixed', top: 0, right: 0, bottom: 0, width: 'min(640px, 96vw)', overflow: 'auto' }}
        >
          <Dialog.Title className="qv-sheet-title">{meta.description || t('transcript.title')}</Dialog.Title>
          <Dialog.Description className="qv-muted" data-testid="subagent-transcript-meta">
            {parts.join(' · ')}
            {running ? (
              <>
                {parts.length ? ' · ' : ''}
                <span className="qv-brand">{t('transcript.running')}</span>
              </>
            ) : null}
          </Dialog.Description>
          {meta.budgetNote !== undefined ? (
            <div className="qv-warn" data-testid="subagent-transcript-budget">
              {t('transcript.budget')} {meta.budgetNote}
            </div>
          ) : null}
          {transcript.truncated ? (
            <div className="qv-muted" data-testid="subagent-transcript-truncated">
              {t('transcript.truncated')}
            </div>
          ) : null}
          {parsed.segments.length ? (
            <AgentSegments
              segments={parsed.segments}
              process={process}
              streaming={running}
              lastTextIndex={parsed.lastTextIndex}
              maxCitation={0}
            />
          ) : (
            <div className="qv-muted" data-testid="subagent-transcript-empty">
              {t('transcript.empty')}
            </div>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
