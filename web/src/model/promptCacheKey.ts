/** 32-bit FNV-1a over UTF-16 code units, kept unsigned. */
export function fnv1a32(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

/**
 * Tools hash in one shape whichever format carries them (chat/completions nests the schema under
 * `function`, Responses flattens it), so both formats of one conversation share a key.
 */
function flatTool(tool: unknown): unknown {
  const fn = (tool as { function?: { name?: unknown; description?: unknown; parameters?: unknown } } | null)?.function;
  if (!fn || typeof fn !== 'object') return tool;
  return { type: 'function', name: fn.name, description: fn.description, parameters: fn.parameters };
}

/**
 * A stable key for the upstream's prompt cache: the static system prefix and the tools' JSON,
 * so every call of a conversation with the same prompt and tools lands on the same cache.
 */
export function promptCacheKey(
  systemText: string,
  systemStaticLength: number | undefined,
  tools: unknown[] | undefined,
): string {
  const prefix = systemStaticLength && systemStaticLength > 0 ? systemText.slice(0, systemStaticLength) : systemText;
  const toolsText = tools && tools.length > 0 ? JSON.stringify(tools.map(flatTool)) : '';
  return `qv-${fnv1a32(`${prefix}\u0000${toolsText}`).toString(36)}`;
}
