/**
 * The MCP servers of the active computer as the page sees them: where the user's decisions about
 * them are kept (this computer's own record, or the controlled computer's over the relay), whether
 * approvals can be given from this page, and whether servers can run there at all. The config
 * files, the catalog and the calls are native commands, which go where the page's commands go.
 */

/** The user's decisions about MCP servers. */
export interface McpPrefs {
  /** Approved configurations, by fingerprint. */
  trusted: string[];
  /** Servers turned off. */
  disabled: string[];
  /** Tools turned off, per server. */
  disabledTools: Record<string, string[]>;
  /** Servers that join a conversation only when the user names them. */
  manual: string[];
}

export type McpPrefsOpName =
  | 'trustFingerprint'
  | 'revokeFingerprint'
  | 'setServerEnabled'
  | 'setServerManualOnly'
  | 'setMcpToolEnabled'
  | 'setAllMcpToolsEnabled';

/** The decisions of one computer: read once and kept, changed one named change at a time. */
export interface McpPrefsStore {
  /** Reads the record unless it was read already; concurrent calls share one read. */
  load(): Promise<void>;
  /** Reads the record again. */
  reload(): Promise<void>;
  /** The record as last read (empty before the first read). */
  get(): McpPrefs;
  subscribe(listener: () => void): () => void;
  isServerEnabled(name: string): boolean;
  isManualOnly(name: string): boolean;
  disabledToolsOf(name: string): string[];
  isToolEnabled(server: string, tool: string): boolean;
  trustFingerprint(fingerprint: string): Promise<void>;
  revokeFingerprint(fingerprint: string): Promise<void>;
  setServerEnabled(name: string, enabled: boolean): Promise<void>;
  setServerManualOnly(name: string, manual: boolean): Promise<void>;
  setMcpToolEnabled(server: string, tool: string, enabled: boolean): Promise<void>;
  setAllMcpToolsEnabled(server: string, tools: string[], enabled: boolean): Promise<void>;
}

export interface ComputerMcp {
  readonly prefs: McpPrefsStore;
  /**
   * An approval is a decision the computer records for itself, so it is given only there: on this
   * computer from this page, on a controlled one only at that computer.
   */
  readonly approvesHere: boolean;
  /** Whether MCP servers can run there: this computer runs none without a native host, or as a phone. */
  runsServers(): boolean;
}

export const emptyMcpPrefs = (): McpPrefs => ({ trusted: [], disabled: [], disabledTools: {}, manual: [] });

/** The decisions of a computer that cannot be reached: none, and every change refused with `message`. */
export function unavailableMcpPrefs(message: string): McpPrefsStore {
  const empty = Object.freeze(emptyMcpPrefs());
  const refuse = async () => {
    throw new Error(message);
  };
  return Object.freeze({
    load: async () => undefined,
    reload: async () => undefined,
    get: () => empty,
    subscribe: () => () => undefined,
    isServerEnabled: () => true,
    isManualOnly: () => false,
    disabledToolsOf: () => [],
    isToolEnabled: () => true,
    trustFingerprint: refuse,
    revokeFingerprint: refuse,
    setServerEnabled: refuse,
    setServerManualOnly: refuse,
    setMcpToolEnabled: refuse,
    setAllMcpToolsEnabled: refuse,
  });
}

/** A computer whose MCP servers are out of reach: no servers run, no decision is read or changed. */
export function unavailableMcp(message: string): ComputerMcp {
  return Object.freeze({ prefs: unavailableMcpPrefs(message), approvesHere: false, runsServers: () => false });
}
