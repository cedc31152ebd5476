import { toGeminiImageParts } from './images';
import { parseToolArguments } from './claudeRequest';
import type { ChatMessage, JsonObject, ToolSchema } from './types';

/** The Gemini generate-content request body. */

interface GeminiContent {
  role: 'user' | 'model';
  parts: JsonObject[];
}

const isFunctionResponse = (part: JsonObject) => part.functionResponse !== undefined;

export function toGeminiContents(messages: ChatMessage[]): { contents: GeminiContent[]; system: string[] } {
  const contents: GeminiContent[] = [];
  const system: string[] = [];
  const callNames = new Map<string, string>();
  let pending: JsonObject[] = [];

  const add = (role: 'user' | 'model', parts: JsonObject[]) => {
    if (parts.length === 0) return;
    const kind = parts.every(isFunctionResponse);
    const last = contents[contents.length - 1];
    if (last && last.role === role && last.parts.every(isFunctionResponse) === kind) last.parts.push(...parts);
    else contents.push({ role, parts: [...parts] });
  };
  const flush = () => {
    if (pending.length) add('user', pending);
    pending = [];
  };

  for (const message of messages) {
    const text = message.content ?? '';
    if (message.role === 'system') {
      if (text) system.push(text);
      continue;
    }
    if (message.role !== 'tool') flush();
    if (message.role === 'assistant') {
      const parts: JsonObject[] = text ? [{ text }] : [];
      for (const call of message.tool_calls ?? []) {
        const functionCall: JsonObject = {
          name: call.function.name,
          args: parseToolArguments(call.function.arguments),
        };
        if (call.id) {
          functionCall.id = call.id;
          callNames.set(call.id, call.function.name);
        }
        parts.push({ functionCall, thoughtSignature: 'skip_thought_signature_validator' });
      }
      add('model', parts);
    } else if (message.role === 'tool') {
      const callId = message.tool_call_id ?? '';
      const functionResponse: JsonObject = { name: callNames.get(callId) ?? message.name ?? 'tool' };
      if (callId) functionResponse.id = callId;
      functionResponse.response = { result: text };
      add('user', [{ functionResponse }]);
      const images = toGeminiImageParts(message.images ?? []);
      if (images.length)
        pending.push({ text: `[Image returned by the previous tool call (${callId || 'unknown'})]` }, ...images);
    } else {
      add('user', [...(text ? [{ text }] : []), ...toGeminiImageParts(message.images ?? [])]);
    }
  }
  flush();
  return { contents, system };
}

export interface GeminiRequestInput {
  messages: ChatMessage[];
  tools?: ToolSchema[];
  temperature?: number;
  maxTokens?: number;
  includeThoughts: boolean;
  reasoningEffort?: string;
}

export function geminiThinkingLevel(effort: string | undefined): string | undefined {
  if (!effort || effort === 'none') return undefined;
  return effort === 'low' || effort === 'medium' || effort === 'high' ? effort : 'high';
}

export function buildGeminiRequest(input: GeminiRequestInput): JsonObject {
  const { contents, system } = toGeminiContents(input.messages);
  const body: JsonObject = { contents };
  if (system.length) body.systemInstruction = { parts: [{ text: system.join('\n\n') }] };
  if (input.tools && input.tools.length) {
    body.tools = [
      {
        functionDeclarations: input.tools.map((tool) => ({
          name: tool.function.name,
          description: tool.function.description,
          parametersJsonSchema: tool.function.parameters,
        })),
      },
    ];
    body.toolConfig = { functionCallingConfig: { mode: 'AUTO' } };
  }
  const generation: JsonObject = {};
  if (input.temperature !== undefined) generation.temperature = input.temperature;
  if (input.maxTokens !== undefined && input.maxTokens > 0) generation.maxOutputTokens = input.maxTokens;
  const level = geminiThinkingLevel(input.reasoningEffort);
  if (input.includeThoughts || level) {
    const thinking: JsonObject = {};
    if (input.includeThoughts) thinking.includeThoughts = true;
    if (level) thinking.thinkingLevel = level;
    generation.thinkingConfig = thinking;
  }
  if (Object.keys(generation).length) body.generationConfig = generation;
  return body;
}
