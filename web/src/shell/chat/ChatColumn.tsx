/** The message list of a conversation; assistant turns go to the turn view when it is installed. */
import {
  memo,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { ThumbsDown, ThumbsUp } from 'lucide-react';
import { useNavigate } from '@tanstack/react-router';
import {
  composerContentText,
  composerPrefixesVersion,
  onComposerPrefixesLoaded,
  parseComposerPrefix,
} from '../../core/conversations/composerPrefixes';
import type { DraftProcess } from '../../agent/turn/records';
import { newAssistantDraft } from '../../agent/turn/records';
import { VisualSessionContext } from '../../view/workbench/visual/OpenVisualButton';
import {
  AnswerHeadDeferred,
  NoteLeadContext,
  ToolDetailLoaderContext,
  TurnView as View,
  type NoteLeadRenderer,
  type ToolDetailLoader,
} from '../../view';
import { pageMark } from '../../core/page/pageMark';
import { ErrorBoundary } from '../crash/ErrorBoundary';
import { openFeedback } from '../feedback/opener';
import { type SessionMessage } from '../services';
import { useApprovals, useShellServices } from '../useShellServices';
import { useT } from '../ui/useT';
import { ChatWorkspace } from './chatWorkspace';
import { McpInvocationChip } from './McpInvocationChip';
import { SkillInvocationChip } from './SkillInvocationChip';
import { ChangesBar } from './ChangesBar';
import { AnswerActions, RewindAction } from './MessageActions';
import { TurnResumeActions } from './TurnResume';
import { CompactionTurn, isCompactionTurn } from './CompactionTurn';
import { useFollowNewest } from './follow';
import { useMessagesBesidesText, useStreamedMessages } from './streamFrames';
import { estimatedHeight, screenful, useMessageWindow, type OlderMessages, type RowPlacement } from './messageWindow';

export { ChatWorkspace };

const EMPTY_PROCESS: DraftProcess = newAssistantDraft('').process;

/** About how much a message shows, in characters of text: a tool card counts as a line or two. */
function messageSize(message: SessionMessage): number {
  const tools = (message.process as DraftProcess | undefined)?.agentTools?.length ?? 0;
  return composerContentText(message.content).length + tools * 150;
}

const estimates = new WeakMap<SessionMessage, number>();
/** A message's placeholder height before it was ever measured (kept per message record). */
function estimateOf(message: SessionMessage): number {
  let px = estimates.get(message);
  if (px === undefined) {
    px = estimatedHeight(messageSize(message));
    estimates.set(message, px);
  }
  return px;
}

function errorText(error: unknown): string {
  if (!error) return '';
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message;
  return String(error);
}

function setupOf(error: unknown): { gatewayId?: string } | undefined {
  const setup = error && typeof error === 'object' ? (error as { setup?: unknown }).setup : undefined;
  return setup && typeof setup === 'object' ? (setup as { gatewayId?: string }) : undefined;
}

/** A turn that never reached its model because a gateway is not usable as set up: how to fix it. */
function SetupProblem({ error }: { error: unknown }) {
  const { t } = useT();
  const navigate = useNavigate();
  const gatewayId = setupOf(error)?.gatewayId;
  return (
    <div
      role="alert"
      className="mt-1 rounded-md border border-amber-500/40 px-3 py-2 text-sm"
      data-testid="message-setup"
      data-gateway={gatewayId}
    >
      <div className="font-medium">{t('shell:chat.setupTitle')}</div>
      <div className="text-[var(--qv-muted)]">{errorText(error)}</div>
      <button
        type="button"
        className="qv-btn qv-btn-outline mt-2"
        data-testid="message-setup-link"
        onClick={() => void navigate({ to: '/settings', search: { tab: 'connections' } })}
      >
        {t('shell:chat.setupLink')}
      </button>
    </div>
  );
}

/** A message or note that starts with a named skill or MCP server: its chip, then the rest. */
const renderLead: NoteLeadRenderer = (text) => {
  const prefix = parseComposerPrefix(text);
  if (!prefix) return null;
  return (
    <>
      {prefix.kind === 'mcp' && <McpInvocationChip name={prefix.id} />}
      {prefix.kind === 'skill' && <SkillInvocationChip id={prefix.id} title={prefix.title} />}
      {prefix.rest}
    </>
  );
};

/** Re-renders when the prefix sentences of more languages become known. */
function useComposerPrefixes(): number {
  return useSyncExternalStore(onComposerPrefixesLoaded, composerPrefixesVersion);
}

const UserMessage = memo(function UserMessage({ message, sessionId }: { message: SessionMessage; sessionId: string }) {
  useComposerPrefixes();
  const text = composerContentText(message.content);
  return (
    <div className="flex items-start justify-end gap-1" data-testid="message-user" data-key={message.key}>
      <div className="qv-message-actions text-[var(--qv-muted)]">
        <RewindAction sessionId={sessionId} messageKey={message.key} />
      </div>
      <div className="qv-user-bubble max-w-[85%] rounded-2xl px-3 py-2 whitespace-pre-wrap break-words">
        {renderLead(text) ?? text}
      </div>
    </div>
  );
});

/** The good and bad answer actions under a finished answer; each opens the feedback dialog. */
function RatingActions({
  messageKey,
  conversation,
  children,
}: {
  messageKey: string;
  conversation: () => readonly SessionMessage[];
  children?: ReactNode;
}) {
  const { t } = useT();
  const rate = (rating: 'up' | 'down') => openFeedback({ rating, anchorKey: messageKey, messages: conversation() });
  return (
    <div className="qv-message-actions mt-1 flex gap-1 text-[var(--qv-muted)]" data-testid="message-rating">
      <button
        type="button"
        className="qv-btn qv-btn-ghost px-1.5"
        aria-label={t('feedback:rateGood')}
        title={t('feedback:rateGood')}
        data-testid="message-rate-up"
        onClick={() => rate('up')}
      >
        <ThumbsUp size={14} aria-hidden />
      </button>
      <button
        type="button"
        className="qv-btn qv-btn-ghost px-1.5"
        aria-label={t('feedback:rateBad')}
        title={t('feedback:rateBad')}
        data-testid="message-rate-down"
        onClick={() => rate('down')}
      >
        <ThumbsDown size={14} aria-hidden />
      </button>
      {children}
    </div>
  );
}

const AssistantMessage = memo(function AssistantMessage({
  message,
  sessionId,
  conversation,
  last,
}: {
  message: SessionMessage;
  sessionId: string;
  /** The conversation's messages when asked; stable, so a new message does not re-render old rows. */
  conversation: () => readonly SessionMessage[];
  /** The conversation's newest message: only its turn can be resumed. */
  last: boolean;
}) {
  const { t } = useT();
  const { chat } = useShellServices();
  const approvals = useApprovals();
  const workspace = useContext(ChatWorkspace);
  // A copy of a conversation from another computer can leave tool details out; opening a card loads them.
  const detailLoader = useMemo<ToolDetailLoader>(
    () => ({ load: async (toolId) => chat.store.getState().hydrateTool?.(sessionId, message.key, toolId) }),
    [chat, sessionId, message.key],
  );
  const streaming = message.status === 'streaming' || message.status === 'pending';
  const text = composerContentText(message.content);
  const draft = useMemo(
    () => ({
      content: text,
      status: message.status,
      process: (message.process as DraftProcess | undefined) ?? EMPTY_PROCESS,
    }),
    [text, message.status, message.process],
  );
  return (
    <div
      className="qv-assistant"
      data-testid="message-assistant"
      data-key={message.key}
      data-status={message.status}
      data-stopped={message.stopped ? 'true' : undefined}
    >
      <ErrorBoundary name="message" variant="inline" rawText={() => text} resetKeys={[message.key]}>
        {isCompactionTurn(message) ? (
          <CompactionTurn message={message} process={draft.process} />
        ) : (
          <NoteLeadContext.Provider value={renderLead}>
            <ToolDetailLoaderContext.Provider value={detailLoader}>
              <View
                draft={draft}
                streaming={streaming}
                stopped={!!message.stopped}
                {...(workspace
                  ? { workspaceName: workspace.name, workspacePath: workspace.root, roots: workspace.roots }
                  : {})}
                questions={approvals.questions}
                processCollapsible
              />
            </ToolDetailLoaderContext.Provider>
          </NoteLeadContext.Provider>
        )}
      </ErrorBoundary>
      {/* What shows under a finished answer comes in a slot, so the answer keeps its place. */}
      <div className="qv-slot">
        {message.status === 'error' &&
          (setupOf(message.error) ? (
            <SetupProblem error={message.error} />
          ) : (
            <p role="alert" className="mt-1 text-sm text-red-600 dark:text-red-400" data-testid="message-error">
              {errorText(message.error) || t('shell:chat.failed')}
            </p>
          ))}
        {last && !streaming && <TurnResumeActions sessionId={sessionId} message={message} />}
        {!streaming && (
          <RatingActions messageKey={message.key} conversation={conversation}>
            <AnswerActions sessionId={sessionId} messageKey={message.key} last={last} />
          </RatingActions>
        )}
      </div>
    </div>
  );
});

/**
 * Marks the opening of a conversation in the page's timeline: its rows start rendering
 * ("chat:rows"), are in the page ("chat:rows-committed") and have had a frame ("chat:rows-frame").
 */
function useOpeningMarks(sessionId: string, any: boolean): void {
  const marked = useRef<string | undefined>(undefined);
  const opening = any && marked.current !== sessionId;
  if (opening) {
    pageMark('chat:rows');
  }
  useLayoutEffect(() => {
    if (!opening) return;
    marked.current = sessionId;
    pageMark('chat:rows-committed');
  }, [opening, sessionId]);
  useEffect(() => {
    if (!opening || typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() => pageMark('chat:rows-frame'));
  }, [opening]);
}

export function ChatColumn({
  sessionId,
  messages,
  older,
}: {
  sessionId: string;
  messages: readonly SessionMessage[];
  older?: OlderMessages;
}) {
  const list = useRef<HTMLDivElement>(null);
  useOpeningMarks(sessionId, messages.length > 0);
  const top = useRef<HTMLDivElement>(null);
  const bottom = useRef<HTMLDivElement>(null);
  const last = messages[messages.length - 1];
  const opening = screenful(messages, messageSize);
  const all = useRef(messages);
  all.current = messages;
  const rows = useMemo<RowPlacement>(
    () => ({ list, keyOf: (i) => all.current[i]!.key, estimate: (i) => estimateOf(all.current[i]!) }),
    [],
  );
  const range = useMessageWindow(sessionId, messages.length, top, bottom, last?.key, older, opening, rows);
  const shown = range.first > 0 || range.last < messages.length ? messages.slice(range.first, range.last) : messages;
  const conversation = useCallback(() => all.current, []);
  // Follow the newest content while the reader is at the bottom; a new message follows again.
  // Older messages loaded in front do not move the view.
  useFollowNewest(list, last?.key);
  return (
    <VisualSessionContext.Provider value={sessionId}>
      <AnswerHeadDeferred.Provider value={!range.painted}>
        <div ref={list} className="flex flex-col gap-5 py-4" data-testid="chat-messages">
          {range.above > 0 && (
            <div className="shrink-0" style={{ height: range.above }} data-testid="chat-above" aria-hidden />
          )}
          {range.sentinel && <div ref={top} className="h-px shrink-0" data-testid="chat-older-sentinel" aria-hidden />}
          {shown.map((message) =>
            message.role === 'user' ? (
              <UserMessage key={message.key} message={message} sessionId={sessionId} />
            ) : (
              <AssistantMessage
                key={message.key}
                message={message}
                sessionId={sessionId}
                conversation={conversation}
                last={message.key === last?.key}
              />
            ),
          )}
          {range.newer && <div ref={bottom} className="h-px shrink-0" data-testid="chat-newer-sentinel" aria-hidden />}
          {range.below > 0 && (
            <div className="shrink-0" style={{ height: range.below }} data-testid="chat-below" aria-hidden />
          )}
          <div />
        </div>
      </AnswerHeadDeferred.Provider>
    </VisualSessionContext.Provider>
  );
}

export type ChangesWorkspace = { root: string; roots: string[] } | null;

/**
 * The messages and the changes bar under them. Only these read the streamed messages, so an
 * answer's updates render the list and not the header, composer and panes around it.
 */
export const StreamedChatColumn = memo(function StreamedChatColumn({
  sessionId,
  older,
  changesBar,
  workspace,
}: {
  sessionId: string;
  older: OlderMessages | undefined;
  changesBar: boolean;
  workspace: ChangesWorkspace;
}) {
  const { chat } = useShellServices();
  const messages = useStreamedMessages(chat.store, sessionId);
  const records = useMessagesBesidesText(messages);
  return (
    <>
      <ChatColumn sessionId={sessionId} messages={messages} {...(older ? { older } : {})} />
      {changesBar && <ChangesBar sessionId={sessionId} messages={records} workspace={workspace} placement="turnEnd" />}
    </>
  );
});
