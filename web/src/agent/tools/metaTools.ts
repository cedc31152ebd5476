/** todo_write and ask_user_question. */
import type { ToolResult } from '../turn';
import { validateQuestions } from '../approvals/questions';
import { questionAnswerResult } from '../loop/resume';
import type { ToolContext } from './context';
import { todoListText } from './todoStore';

export async function todoWriteTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const sessionId = context.sessionId || '__no_session__';
  const written = context.services.todos.write(sessionId, args.todos, args.merge === true);
  if ('error' in written) return { ok: false, content: written.error, error: 'invalid_args' };
  const done = written.todos.filter((t) => t.status === 'completed').length;
  return {
    ok: true,
    content: `Todo list updated (${done}/${written.todos.length} completed):\n${todoListText(written.todos)}`,
    meta: { todos: written.todos, total: written.todos.length },
  };
}

export async function askUserQuestionTool(args: Record<string, unknown>, context: ToolContext): Promise<ToolResult> {
  const validated = validateQuestions(args.questions);
  if ('error' in validated) return { ok: false, content: validated.error, error: 'invalid_questions' };
  const answers = await context.services.approvals.questions.ask(validated.questions, context.signal, {
    sessionId: context.sessionId,
    toolId: context.toolId ?? '',
  });
  if (!answers && context.signal?.aborted) return { ok: false, content: 'Cancelled', error: 'aborted' };
  return questionAnswerResult(validated.questions, answers);
}
