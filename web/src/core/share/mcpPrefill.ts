/** A server handed from a shared item to the editor: names of credentials only, never values. */
export interface McpPrefill {
  name?: string;
  command?: string;
  args?: string[];
  url?: string;
  envKeys?: string[];
  headerKeys?: string[];
}

let stored: McpPrefill | undefined;
let generation = 0;

export function setMcpPrefill(prefill: McpPrefill): void {
  stored = prefill;
  generation += 1;
}

/**
 * The stored prefill; it is forgotten at the next turn of the event loop (unless replaced by
 * then), so two reads in one render see it and a later opening of the editor does not.
 */
export function takeMcpPrefill(): McpPrefill | undefined {
  const value = stored;
  if (value) {
    const taken = generation;
    setTimeout(() => {
      if (generation === taken) stored = undefined;
    }, 0);
  }
  return value;
}
