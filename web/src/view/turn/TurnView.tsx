/** One assistant message as the chat shows it: the status line, the turn's lanes and its sources. */
import '../view.css';
import { lazy, memo, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { QuestionQueue } from '../../agent/approvals/questions';
import type { AssistantDraft } from '../../agent/turn';
import { SourceChips } from '../markdown/Citations';
import { preloadMarkdown } from '../markdown/Markdown';
import { guessRootHints } from '../files/roots';
import { MarkdownEnvContext, type MarkdownEnv } from '../markdown/MarkdownContext';
import { AgentSegments } from './AgentSegments';
import { SearchStatusCard } from './ToolCard';
import { AgentStatusLine } from './AgentStatusLine';
import { parseTurnSegments } from './timeline';
import { TranscriptSheetContext } from './transcriptSheetContext';

// The sheet's module loads on first use.
const LazyTranscriptSheet = lazy(() =>
  import('./SubagentTranscriptSheet').then((m) => ({ default: m.SubagentTranscriptSheet })),
);

/** Lets the tool cards inside open a subagent's transcript. */
export function TranscriptSheetProvider({ children }: { children: ReactNode }) {
  return <TranscriptSheetContext.Provider value={LazyTranscriptSheet}>{children}</TranscriptSheetContext.Provider>;
}

export interface TurnViewProps {
  /** The assistant message: its content and process record. */
  draft: Pick<AssistantDraft, 'content' | 'status' | 'process'>;
  /** Defaults to the draft's own state (pending or streaming). */
  streaming?: boolean;
  stopped?: boolean;
  workspaceName?: string;
  workspacePath?: string;
  roots?: string[];
  /** The conversation's question queue, so pending questions show at their call. */
  questions?: QuestionQueue;
  /** Let the user fold the process lane away once the turn ended. */
  processCollapsible?: boolean;
  onRetry?: () => void;
  onContinue?: () => void;
  className?: string;
}

export const TurnView = memo(function TurnView({
  draft,
  streaming,
  stopped = false,
  workspaceName,
  workspacePath,
  roots,
  questions,
  processCollapsible = false,
  onRetry,
  onContinue,
  className,
}: TurnViewProps) {
  const live = streaming ?? (draft.status === 'pending' || draft.status === 'streaming');
  const parsed = useMemo(() => parseTurnSegments(draft.content), [draft.content]);
  const sources = draft.process.sources;
  // Relative file links are tried first in the roots this turn's tools worked in.
  const tools = draft.process.agentTools;
  const hints = useMemo(() => guessRootHints(tools, roots ?? []), [tools, roots]);
  const env = useMemo<MarkdownEnv>(
    () => ({
      ...(workspacePath ? { workspacePath } : {}),
      ...(roots ? { roots } : {}),
      ...(hints.length ? { hints } : {}),
      ...(sources ? { sources } : {}),
    }),
    [workspacePath, roots, hints, sources],
  );
  const [open, setOpen] = useState(true);
  const collapsible = processCollapsible && !live;
  // A live turn's text will go through the markdown renderer: its code loads now, while the
  // model is still being asked, not in the frames of the answer's first words.
  useEffect(() => {
    if (live) preloadMarkdown().catch(() => undefined);
  }, [live]);
  return (
    <MarkdownEnvContext.Provider value={env}>
      <TranscriptSheetProvider>
        <div className={`qv-turn ${className ?? ''}`} data-testid="turn-view">
          <div className="qv-slot">
            <AgentStatusLine
              process={draft.process}
              streaming={live}
              answerStarted={parsed.answerStarted}
              thinkingActive={parsed.thinkingActive}
              stopped={stopped}
              onRetry={onRetry}
              onContinue={onContinue}
              collapsible={collapsible}
              open={open}
              onToggle={() => setOpen(!open)}
            />
          </div>
          {draft.process.mode !== 'agent' && <SearchStatusCard process={draft.process} streaming={live} />}
          <AgentSegments
            segments={parsed.segments}
            process={draft.process}
            streaming={live}
            lastTextIndex={parsed.lastTextIndex}
            maxCitation={sources?.length ?? 0}
            workspaceName={workspaceName}
            processCollapsible={collapsible}
            processOpen={open}
            questions={questions}
          />
          <div className="qv-slot">{!live && sources?.length ? <SourceChips sources={sources} /> : null}</div>
        </div>
      </TranscriptSheetProvider>
    </MarkdownEnvContext.Provider>
  );
});
