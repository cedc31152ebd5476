/** Replacing a conversation that outgrew the window with a model-written summary. */
import type { ChatMessage, ModelRequest, ModelResponse } from '../../model';
import { compactionPrompt, continuationNote, extractSummary, summaryMessage } from './history';

/**
 * Summarises every message after the system message. Tool messages travel as text so the summary
 * request never holds a tool result without its call.
 */
export async function compactMessages(input: {
  messages: ChatMessage[];
  tailStart: number;
  send(request: Omit<ModelRequest, 'transport' | 'apiKey' | 'model'>): Promise<ModelResponse>;
}): Promise<{ summary: string; messages: ChatMessage[]; summarized: number } | null> {
  const body = input.messages.slice(1);
  if (!body.length) return null;
  const flattened: ChatMessage[] = body.map((m) => {
    if (m.role === 'tool') return { role: 'user', content: `[tool result]\n${m.content ?? ''}` };
    if (m.role === 'assistant' && m.tool_calls?.length) {
      const calls = m.tool_calls.map((c) => `[tool call] ${c.function.name} ${c.function.arguments}`).join('\n');
      return { role: 'assistant', content: [m.content ?? '', calls].filter(Boolean).join('\n') };
    }
    return { role: m.role, content: m.content };
  });
  const response = await input.send({
    messages: [input.messages[0]!, ...flattened, { role: 'user', content: compactionPrompt() }],
    maxTokens: 20000,
  });
  const summary = extractSummary(response.content ?? '');
  if (!summary) return null;
  return { summary, messages: [summaryMessage(summary), { role: 'user', content: continuationNote() }], summarized: body.length };
}
