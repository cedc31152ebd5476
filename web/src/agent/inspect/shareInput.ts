/** The input the share dialog needs of a conversation, whether or not it is open in the chat. */
import type {
  ConversationBundle,
  ConversationRow,
  StoredToolEvent,
  WindowOptions,
} from '../../core/conversations/types';
import { conversationSource, type ShareSource } from '../../preview/share/shareSources';
import { answerText, slimToolForStore, toSessionMessage, type SessionMessage } from '../run/chatState';
import { parseUserContent, type UserContent } from '../run/userContent';

export interface ShareMessage extends Omit<SessionMessage, 'key'> {
  id: string;
}

export interface ConversationShareInput {
  title: string;
  model?: string;
  messages: ShareMessage[];
  toolEvents: StoredToolEvent[];
}

export interface ShareSources {
  /** The chat store's view of a conversation; undefined when it is not in the store. */
  chat(
    sessionId: string,
  ): { messages: SessionMessage[]; window?: { olderCount: number; firstSequence?: number } } | undefined;
  conversations: {
    load(id: string, options?: WindowOptions): Promise<ConversationBundle | null>;
    loadRow(id: string): Promise<ConversationRow | null>;
  };
}

function shareMessage({ key, ...rest }: SessionMessage): ShareMessage {
  return { id: key, ...rest };
}

function withSlimTools(message: SessionMessage): SessionMessage {
  const tools = message.process?.agentTools;
  if (!tools?.length) return message;
  return { ...message, process: { ...message.process!, agentTools: tools.map(slimToolForStore) } };
}

function heading(row: ConversationRow, messages: SessionMessage[]): { title: string; model?: string } {
  const model = row.model ?? [...messages].reverse().find((m) => m.model)?.model;
  return { title: row.title, ...(model ? { model } : {}) };
}

/** The share input of a whole stored conversation. */
export function storedShareInput(bundle: ConversationBundle): ConversationShareInput {
  const messages = bundle.messages.map(toSessionMessage);
  return {
    ...heading(bundle.conversation, messages),
    messages: messages.map(shareMessage),
    toolEvents: bundle.toolEvents,
  };
}

/** Answers nothing when the conversation does not exist. */
export async function conversationShareInput(
  sessionId: string,
  sources: ShareSources,
): Promise<ConversationShareInput | undefined> {
  const open = sources.chat(sessionId);
  if (!open) {
    const bundle = await sources.conversations.load(sessionId);
    return bundle ? storedShareInput(bundle) : undefined;
  }
  const loaded = open.messages;
  const older = open.window?.olderCount ?? 0;
  const firstSequence = open.window?.firstSequence ?? loaded[0]?.sequence;
  if (!loaded.length || older <= 0 || firstSequence === undefined) {
    const row = await sources.conversations.loadRow(sessionId);
    if (!row) return undefined;
    return { ...heading(row, loaded), messages: loaded.map(shareMessage), toolEvents: [] };
  }
  const bundle = await sources.conversations.load(sessionId, { tailMessages: older, beforeSequence: firstSequence });
  if (!bundle) return undefined;
  const earlier = bundle.messages.map(toSessionMessage).map(withSlimTools);
  const messages = [...earlier, ...loaded];
  // The earlier messages carry their (slimmed) tool calls in their process, as the loaded ones do.
  return { ...heading(bundle.conversation, messages), messages: messages.map(shareMessage), toolEvents: [] };
}

/**
 * The share of a conversation: each question without the web results the turn attached, each
 * answer without its thinking, every text masked for secrets.
 */
export function conversationShareSource(input: ConversationShareInput): ShareSource {
  return conversationSource(input, {
    textOf: (m) => (m.role === 'user' ? parseUserContent(m.content).question : answerText(m.content as UserContent)),
  });
}
