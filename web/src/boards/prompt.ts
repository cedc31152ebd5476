/**
 * Prompt actions: a board's text sent to the agent as a turn, in a new conversation of the
 * board's workspace or in the one the user has open there. The turn runs on in the background;
 * the caller gets the conversation's id as soon as the turn has started.
 */
import type { BoardHostHooks } from './host';

export type PromptInput = Parameters<NonNullable<BoardHostHooks['runPrompt']>>[0];

export interface BoardPromptDeps {
  /** Whether the workspace exists and is not archived. */
  workspaceUsable(workspaceId: string): Promise<boolean>;
  /** The workspace a conversation belongs to, or undefined. */
  sessionWorkspace(sessionId: string): Promise<string | undefined>;
  bindWorkspace(sessionId: string, workspaceId: string): Promise<void>;
  newSessionId(): string;
  /** The turn settings of the user's model; null when no model can be chosen. */
  turnContext(sessionId: string): unknown;
  /** Starts the turn; throws when the conversation cannot take it now (busy, controlling another device). */
  start(sessionId: string, input: { question: string; title?: string }, context: unknown): Promise<unknown>;
}

export const NO_PROMPT_MODEL = 'no model is available to run the prompt';

/**
 * Starts a prompt action's turn. "current" continues `activeSession` when it belongs to the board's
 * workspace, else (like "new" and "background") a new conversation bound to that workspace is made.
 */
export function createBoardPromptStarter(deps: BoardPromptDeps) {
  return async (input: PromptInput & { activeSession?: string }): Promise<{ sessionId: string; created: boolean }> => {
    const prompt = input.prompt.trim();
    if (!prompt) throw new Error('the prompt is empty');
    if (!(await deps.workspaceUsable(input.workspaceId)))
      throw new Error(`workspace "${input.workspaceId}" is missing or archived`);
    let sessionId: string | undefined;
    if (input.session === 'current' && input.activeSession) {
      const owner = await deps.sessionWorkspace(input.activeSession);
      if (owner === input.workspaceId) sessionId = input.activeSession;
    }
    const created = !sessionId;
    const id = sessionId ?? deps.newSessionId();
    const context = deps.turnContext(id);
    if (!context) throw new Error(NO_PROMPT_MODEL);
    if (created) await deps.bindWorkspace(id, input.workspaceId);
    await deps.start(id, created ? { question: prompt, title: input.title } : { question: prompt }, context);
    return { sessionId: id, created };
  };
}

export type BoardPromptStarter = ReturnType<typeof createBoardPromptStarter>;
