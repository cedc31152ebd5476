/** The assistant message a continued turn streams into, here or on a controlled computer. */
import { prepareResumeDraft, type ResumeMode } from '../loop/resume';
import type { AssistantDraft, DraftProcess } from '../turn';
import type { SessionMessage } from './chatState';
import { contentText } from './userContent';

/**
 * The draft the turn continues in (running tool calls failed, an open think block closed) and the
 * message showing it, streaming again without the marks of the run that ended.
 */
export function resumedAssistant(
  assistant: SessionMessage,
  process: DraftProcess | undefined,
  mode: ResumeMode,
  now: () => number,
): { draft: AssistantDraft; message: SessionMessage } {
  const draft = prepareResumeDraft(
    {
      content: contentText(assistant.content),
      ...(process ? { process } : {}),
      ...(assistant.usage ? { usage: assistant.usage } : {}),
      ...(assistant.format ? { format: assistant.format } : {}),
    },
    mode,
    now,
  );
  const message: SessionMessage = { ...assistant, content: draft.content, status: 'streaming', process: draft.process };
  delete message.interrupted;
  delete message.stopped;
  delete message.error;
  return { draft, message };
}
