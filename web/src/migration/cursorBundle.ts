/** Cursor composers, handed over as the composer's JSON text and its bubbles' JSON texts. */
import {
  asObject,
  blockText,
  conversation,
  isWrapperText,
  jsonObject,
  nonBlank,
  nonEmpty,
  Notes,
  textOf,
  titleFromPrompt,
  toMillis,
  toolArgsObject,
  toolFailedText,
  TurnList,
} from './convertHelpers';
import type { CursorBundle, CursorConverterOptions, ImportedConversation } from './types';

const USER_BUBBLE = 1;
const ASSISTANT_BUBBLE = 2;

export function parseCursorBundle(
  bundle: CursorBundle,
  options: CursorConverterOptions = {},
): ImportedConversation | undefined {
  const composer = jsonObject(bundle.composer);
  const composerId = nonEmpty(composer?.composerId);
  if (!composer || !composerId) return undefined;
  const notes = new Notes();
  const list = new TurnList();
  for (const text of bundle.bubbles) {
    const bubble = text ? jsonObject(text) : undefined;
    if (!bubble) {
      notes.raise('cursorMissingBubbles');
      continue;
    }
    if (bubble.type === USER_BUBBLE) {
      const prompt = textOf(bubble.text)?.trim() ?? '';
      if (prompt !== '' && !isWrapperText(prompt)) list.open(prompt, toMillis(bubble.createdAt));
      continue;
    }
    const turn = list.current;
    if (bubble.type !== ASSISTANT_BUBBLE || !turn) continue;
    const answerAt = toMillis(bubble.createdAt);
    if (answerAt !== undefined) turn.answerAt = answerAt;
    list.addText('think', blockText(bubble.thinking).trim() || blockText(bubble.allThinkingBlocks));
    list.addText('text', textOf(bubble.text));
    const former = asObject(bubble.toolFormerData);
    const name = nonEmpty(former?.name);
    if (former && name) {
      const id = nonEmpty(former.toolCallId);
      const failed = former.status === 'error' || former.status === 'cancelled';
      const result = nonBlank(former.result);
      if (!result) notes.raise('cursorToolResults');
      list.addTool(
        {
          ...(id ? { id } : {}),
          name,
          args: toolArgsObject(former.rawArgs),
          status: failed ? 'failed' : 'done',
          ...(result ? { resultText: result } : {}),
          ...(former.status === 'error' ? { error: toolFailedText() } : {}),
        },
        id,
      );
    }
  }

  const turns = list.finished();
  const firstTurn = turns[0];
  const lastTurn = turns[turns.length - 1];
  if (!firstTurn || !lastTurn) return undefined;
  const createdAt = toMillis(composer.createdAt) ?? firstTurn.promptAt ?? options.now ?? Date.now();
  const model = nonEmpty(asObject(composer.modelConfig)?.modelName);
  return conversation({
    origin: 'cursor',
    originId: composerId,
    title: nonBlank(composer.name) ?? titleFromPrompt(firstTurn.prompt),
    cwd: options.cwd,
    roots: options.roots && options.roots.length >= 2 ? options.roots : undefined,
    model,
    createdAt,
    updatedAt:
      toMillis(composer.conversationCheckpointLastUpdatedAt) ?? lastTurn.answerAt ?? lastTurn.promptAt ?? createdAt,
    turns,
    notes: notes.texts(),
  });
}
