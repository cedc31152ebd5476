/**
 * The three scopes a controller's "rpc.request" reaches: "host" (named procedures), "native" (the
 * fixed allow-list of native commands) and "repo" (the conversation repository). Every refusal is
 * an answer; nothing the controller sends is used as a property name without an own-key check.
 */
import { slimToolForStore } from '../../agent/run';
import type { ToolCallEntry } from '../../agent/turn/records';
import type { ConversationRepository, StoredMessage } from '../../core/conversations/types';
import { isExecutorNativeCommand, isExecutorRepoMethod } from './allowLists';
import type { HostCallContext, HostHandler, HostMethodRegistry } from './hostMethods';
import { answerOf, record, refuse, TRUST_LOCAL_ONLY, type RpcAnswer } from './rpcErrors';

export const MAX_REMOTE_READ_BYTES = 4_194_304;

export interface RpcRequest {
  scope?: unknown;
  method?: unknown;
  args?: unknown;
  chunkOk?: unknown;
}

export interface ExecutorRpcDeps {
  /** This device controls another computer itself. */
  remoteMode(): boolean;
  /** A native command called on behalf of the controller (the caller marks it as remote). */
  native(name: string, args: Record<string, unknown>): Promise<unknown>;
  repo(): ConversationRepository | null;
  writesSettled(conversationId: string): Promise<void>;
  /** Conversation or tag rows changed through the repository. */
  refreshIndex(): void;
  hostMethods: HostMethodRegistry;
  /** Procedures of the server itself (hello, info, index, turns, chunks); they come first. */
  serverMethod(name: string): HostHandler | undefined;
  /** This computer's MCP trust and disabled servers: a controller's own lists never count. */
  localMcpPolicy(): { trusted: string[]; disabled: string[] };
  /** This computer's language-server trust list, when the trust work provides one. */
  localLspTrusted(): string[] | undefined;
  /** Before a controller's hooks file write: the hooks it adds or changes wait for trust here. */
  holdRemoteHooks?(args: Record<string, unknown>): Promise<void>;
  /** After a controller changed hooks: the settings-changed notice and the hooks reload. */
  hooksChangedRemotely?(): void;
}

function stringArray(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

function base64Of(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** The run id of a terminal a controller opens: the local form with a random tail. */
function remoteShellRunId(sessionId: unknown): string {
  const session = typeof sessionId === 'string' && sessionId ? sessionId : 'global';
  const tail = [...globalThis.crypto.getRandomValues(new Uint8Array(8))].map((b) => (b % 36).toString(36)).join('');
  return `term-${session}-${Date.now().toString(36)}-${tail}`;
}

/** Answers the method's refusal before anything runs. */
export class ExecutorRpc {
  constructor(private readonly deps: ExecutorRpcDeps) {}

  async dispatch(request: RpcRequest, context: HostCallContext): Promise<RpcAnswer> {
    try {
      if (typeof request.method !== 'string' || request.method === '')
        refuse('PROTO_MISMATCH', 'rpc.request requires a method');
      if (this.deps.remoteMode())
        refuse('EXECUTOR_UNAVAILABLE', 'Executor is in remote mode itself; not accepting requests');
      const method = request.method;
      switch (request.scope) {
        case 'host':
          return { ok: true, result: (await this.host(method, request.args, context)) ?? null };
        case 'native':
          return { ok: true, result: (await this.native(method, record(request.args))) ?? null };
        case 'repo':
          return { ok: true, result: (await this.repo(method, request.args)) ?? null };
        default:
          return refuse('SCOPE_DENIED', `Unknown scope: ${String(request.scope)}`);
      }
    } catch (error) {
      return answerOf(error);
    }
  }

  private async host(method: string, args: unknown, context: HostCallContext): Promise<unknown> {
    const own = this.deps.serverMethod(method);
    if (own) return own(args, context);
    const entry = this.deps.hostMethods.get(method);
    if (!entry) refuse('SCOPE_DENIED', `host method not exposed: ${method}`);
    if (entry.localOnly?.(args)) refuse('SCOPE_DENIED', TRUST_LOCAL_ONLY);
    return entry.handler(args, context);
  }

  private async native(method: string, args: Record<string, unknown>): Promise<unknown> {
    if (!isExecutorNativeCommand(method)) refuse('SCOPE_DENIED', `native command not exposed: ${method}`);
    let callArgs = args;
    if (method === 'mcp_catalog' || method === 'mcp_call') {
      const local = this.deps.localMcpPolicy();
      const policy = record(args.policy);
      const disabled = [...new Set([...stringArray(policy.disabled), ...local.disabled])];
      callArgs = { ...args, policy: { ...policy, trusted: [...local.trusted], disabled } };
    }
    if (method === 'lsp_diagnostics' || method === 'lsp_servers') {
      const { trusted: _controllers, ...rest } = args;
      const local = this.deps.localLspTrusted();
      callArgs = local ? { ...rest, trusted: local } : rest;
    }
    // A terminal's run id is chosen here, never by the controller: what it types later goes to a
    // shell this computer opened for it, under a name nobody could know beforehand.
    if (method === 'pty_open_user_shell') callArgs = { ...args, runId: remoteShellRunId(args.sessionId) };
    if (method === 'hooks_write') await this.deps.holdRemoteHooks?.(args);
    let result: unknown;
    try {
      result = await this.deps.native(method, callArgs);
    } catch (error) {
      refuse('EXEC_ERROR', error instanceof Error ? error.message : String(error));
    }
    if (method === 'hooks_write' || method === 'hooks_append_line') this.deps.hooksChangedRemotely?.();
    if (method === 'workspace_read_bytes') return this.bytesForWire(result);
    return result;
  }

  private bytesForWire(result: unknown): unknown {
    if (typeof result === 'string') return result;
    let bytes: Uint8Array | undefined;
    if (result instanceof Uint8Array) bytes = result;
    else if (result instanceof ArrayBuffer) bytes = new Uint8Array(result);
    else if (Array.isArray(result)) bytes = Uint8Array.from(result as number[]);
    if (!bytes) return result;
    if (bytes.length > MAX_REMOTE_READ_BYTES)
      refuse(
        'PAYLOAD_TOO_LARGE',
        `file is too large to transfer to a remote controller (over ${MAX_REMOTE_READ_BYTES} bytes)`,
      );
    return base64Of(bytes);
  }

  private async repo(method: string, rawArgs: unknown): Promise<unknown> {
    if (!isExecutorRepoMethod(method)) refuse('SCOPE_DENIED', `repo method not exposed: ${method}`);
    const repo = this.deps.repo();
    if (!repo) refuse('EXECUTOR_UNAVAILABLE', 'Executor conversation store is not ready yet');
    const args = Array.isArray(rawArgs) ? rawArgs : rawArgs === undefined ? [] : [rawArgs];
    const first = args[0];
    const cid = typeof first === 'string' ? first : record(first).conversationId;
    if (typeof cid === 'string' && cid) await this.deps.writesSettled(cid);

    switch (method) {
      case 'getToolDetail':
        return this.toolDetail(repo, String(args[0] ?? ''), Number(args[1]), String(args[2] ?? ''));
      case 'putMessage':
        return repo.putMessage(await this.restoreSlimmed(repo, record(first) as unknown as StoredMessage));
      case 'getConversation': {
        const options = record(args[1]);
        const bundle = await repo.getConversation(String(first ?? ''), options as never);
        if (!bundle || options.slimTools !== true) return bundle;
        return { ...bundle, messages: bundle.messages.map(slimMessageTools) };
      }
      case 'listConversations':
      case 'searchConversations':
        return withoutPrivateFields(await (repo[method] as (...a: unknown[]) => Promise<unknown>)(...args.slice(0, 1)));
      case 'listConversationsPage': {
        const page = record(await repo.listConversationsPage(record(first) as never));
        return { ...page, items: withoutPrivateFields(page.items) };
      }
      default: {
        const fn = (repo as unknown as Record<string, unknown>)[method];
        if (typeof fn !== 'function') refuse('SCOPE_DENIED', `repo method not exposed: ${method}`);
        const result = await (fn as (...a: unknown[]) => Promise<unknown>).apply(repo, args);
        if (/^(putConversation|deleteConversation|putTag|deleteTag|addTagLinks|removeTagLinks)$/.test(method))
          this.deps.refreshIndex();
        return result;
      }
    }
  }

  private async toolDetail(repo: ConversationRepository, cid: string, sequence: number, toolId: string) {
    const bundle = await repo.getConversation(cid);
    const message = bundle?.messages.find((m) => m.sequence === sequence);
    const tools = record(message?.process).agentTools;
    return (Array.isArray(tools) ? tools : []).find((t) => record(t).id === toolId) ?? null;
  }

  /** Tool entries the controller received slimmed get their omitted fields back from the stored message. */
  private async restoreSlimmed(repo: ConversationRepository, message: StoredMessage): Promise<StoredMessage> {
    const tools = record(message.process).agentTools;
    if (!Array.isArray(tools) || !tools.some((t) => Array.isArray(record(t).omitted))) return message;
    const bundle = await repo.getConversation(message.conversationId);
    const stored = bundle?.messages.find((m) => m.sequence === message.sequence && m.id === message.id);
    const full = new Map<string, ToolCallEntry>();
    for (const t of (record(stored?.process).agentTools as ToolCallEntry[] | undefined) ?? []) full.set(t.id, t);
    const restored = (tools as ToolCallEntry[]).map((entry) => {
      const source = full.get(entry.id);
      if (!source || !entry.omitted?.length) return entry;
      const out: ToolCallEntry = { ...entry };
      for (const path of entry.omitted) {
        if (path === 'resultText') {
          out.resultText = source.resultText;
          if (source.resultTruncated === undefined) delete out.resultTruncated;
          else out.resultTruncated = source.resultTruncated;
        } else if (path === 'args') out.args = source.args;
        else if (path.startsWith('meta.'))
          out.meta = { ...(out.meta ?? {}), [path.slice(5)]: record(source.meta)[path.slice(5)] };
      }
      delete out.omitted;
      return out;
    });
    return { ...message, process: { ...record(message.process), agentTools: restored } };
  }
}

function slimMessageTools(message: StoredMessage): StoredMessage {
  const tools = record(message.process).agentTools;
  if (!Array.isArray(tools)) return message;
  return {
    ...message,
    process: { ...record(message.process), agentTools: (tools as ToolCallEntry[]).map((t) => slimToolForStore(t)) },
  };
}

function withoutPrivateFields(rows: unknown): unknown {
  if (!Array.isArray(rows)) return rows;
  return rows.map((row) => {
    const { agentSnapshot: _snapshot, originMeta: _meta, ...rest } = record(row);
    return rest;
  });
}
