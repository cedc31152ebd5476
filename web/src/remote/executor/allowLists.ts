import nativeCommands from './executorCommands.json';

/**
 * What a controller may reach. The native list is the same file the native command router reads:
 * a call the page marks as coming from a controller is refused there too when it is not listed,
 * so a fault in the page's dispatch cannot widen the surface.
 */
export const EXECUTOR_NATIVE_COMMANDS: readonly string[] = Object.freeze([...(nativeCommands as string[])]);

export const EXECUTOR_REPO_METHODS: readonly string[] = Object.freeze([
  'listConversations',
  'listConversationsPage',
  'searchConversations',
  'searchMessageSnippets',
  'getConversation',
  'getConversationRow',
  'getToolDetail',
  'putConversation',
  'putMessage',
  'putRun',
  'putToolEvents',
  'putArtifacts',
  'importBundle',
  'markRunningInterrupted',
  'deleteMessages',
  'deleteConversation',
  'listTags',
  'putTag',
  'deleteTag',
  'addTagLinks',
  'removeTagLinks',
]);

const nativeSet: ReadonlySet<string> = new Set(EXECUTOR_NATIVE_COMMANDS);
const repoSet: ReadonlySet<string> = new Set(EXECUTOR_REPO_METHODS);

export function isExecutorNativeCommand(name: unknown): boolean {
  return typeof name === 'string' && nativeSet.has(name);
}

export function isExecutorRepoMethod(name: unknown): boolean {
  return typeof name === 'string' && repoSet.has(name);
}

/** The header the page adds to native calls made for a controller. */
export const REMOTE_CALLER_HEADER = 'x-qv-caller';
export const REMOTE_CALLER_VALUE = 'remote';

export type OpTable = Readonly<Record<string, (args: unknown) => unknown>>;

/** A frozen table without a prototype: only the names written here are operations. */
export function opTable(entries: Record<string, (args: unknown) => unknown>): OpTable {
  const table = Object.create(null) as Record<string, (args: unknown) => unknown>;
  for (const [name, fn] of Object.entries(entries)) table[name] = fn;
  return Object.freeze(table);
}

/** The operation named `name`, read as an own key only ("toString" and friends are not operations). */
export function ownOp(table: OpTable, name: unknown): ((args: unknown) => unknown) | undefined {
  if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(table, name)) return undefined;
  return table[name];
}
