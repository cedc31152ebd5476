/** Test kit: scripted model replies and in-memory services, so whole turns run without a network. */
import { localNative } from '../../core/host/callNative';
import { createModelTransport } from '../../model/transport';
import { ApiClient, webAdapter } from '../../model/service/client';
import { RuntimeTokens } from '../../model/service/runtimeTokens';
import { modelTransportConfig } from '../../model/transportConfig';
import { NO_GATEWAYS } from '../../model/testing/noGateways';
import { serviceEnvironment } from '../../model/service/seams';
import { activeComputerSwitch } from '../../core/computer/activeComputer';
import type { ModelRequest, ModelResponse, RetryOptions } from '../../model';
import { lspCommands } from '../../core/bridge/bridge';
import { ActionApprovals } from '../approvals/actionApprovals';
import { QuestionQueue } from '../approvals/questions';
import { ShellGate } from '../approvals/shellGate';
import type { HookEngine } from '../hooks';
import type { ActionApprovalRequest } from '../approvals/actionApprovals';
import type { AgentServices, AgentWorkspace, ApprovalMode, ToolContext } from '../tools/context';
import { ToolGroupState } from '../tools/registry';
import { TodoStore } from '../tools/todoStore';
import { ALWAYS_ASKED_KINDS } from '../tools/managementKinds';
import { InterjectionQueue } from '../loop/interjections';
import type { AgentRuntime } from '../loop/runtime';
import type { LocalAgentOptions } from '../loop/agentLoop';
import type { TurnSettings } from '../turn';
import { BrowserMemory } from '../browser/recipes';
import { VisualPages } from '../tools/visualPages';
import { localMcp } from '../mcp/mcpClient';
import { LocalMcpPrefs } from '../mcp/mcpPrefs';
import { LocalNetworkPermission } from '../../core/network/localNetwork';
import { ComputerMemory } from '../computer/state';

export interface ScriptedCall {
  name: string;
  args?: Record<string, unknown>;
  argsText?: string;
  id?: string;
}

export interface ScriptedReply {
  text?: string;
  reasoning?: string;
  toolCalls?: ScriptedCall[];
  finish?: string;
  usage?: ModelResponse['usage'];
  error?: string;
  /** Runs when the reply is sent, before its deltas. */
  before?: () => void | Promise<void>;
}

export class ScriptedModel {
  readonly requests: ModelRequest[] = [];
  private callCounter = 0;

  constructor(private readonly replies: ScriptedReply[] | ((request: ModelRequest, index: number) => ScriptedReply)) {}

  readonly send = async (request: ModelRequest, _options: RetryOptions): Promise<ModelResponse> => {
    const index = this.requests.length;
    this.requests.push({ ...request, messages: request.messages.map((m) => ({ ...m })) });
    const reply = typeof this.replies === 'function' ? this.replies(request, index) : this.replies[index];
    if (!reply) throw new Error(`the script has no reply ${index + 1}`);
    await reply.before?.();
    if (request.signal?.aborted) throw new Error('aborted');
    if (reply.error) throw new Error(reply.error);
    if (reply.reasoning) request.onDelta?.({ reasoning: reply.reasoning });
    // Text streams in pieces, as a provider sends it.
    for (let i = 0; reply.text && i < reply.text.length; i += 512) {
      if (request.signal?.aborted) throw new Error('aborted');
      request.onDelta?.({ text: reply.text.slice(i, i + 512) });
    }
    const toolCalls = (reply.toolCalls ?? []).map((call) => {
      this.callCounter += 1;
      return {
        id: call.id ?? `call_${this.callCounter}`,
        type: 'function' as const,
        function: { name: call.name, arguments: call.argsText ?? JSON.stringify(call.args ?? {}) },
      };
    });
    const response: ModelResponse = {
      content: reply.text ?? '',
      finish_reason: reply.finish ?? (toolCalls.length ? 'tool_calls' : 'stop'),
    };
    if (toolCalls.length) response.tool_calls = toolCalls;
    if (reply.usage) response.usage = reply.usage;
    if (reply.reasoning) response.reasoning = reply.reasoning;
    return response;
  };

  /** The messages of the nth request. */
  messagesOf(index: number) {
    return this.requests[index]?.messages ?? [];
  }
}

export interface Kit {
  services: AgentServices;
  runtime: AgentRuntime;
  workspace: AgentWorkspace | null;
  telemetry: { event: string; payload: Record<string, unknown> }[];
  baselines: { conversationId: string; root: string; path: string; messageId?: string }[];
  setHooks(engine: HookEngine | null): void;
  setMode(mode: ApprovalMode): void;
}

export function makeWorkspace(roots: string[], security: Partial<AgentWorkspace['security']> = {}): AgentWorkspace {
  return {
    id: 'ws-1',
    name: 'work',
    roots: roots.map((path) => ({ path })),
    security: { approvalMode: 'ask', sandboxMode: 'workspace', readScope: 'all', ...security },
  };
}

export function makeKit(
  model: ScriptedModel,
  workspace: AgentWorkspace | null,
  extra: Partial<AgentServices> = {},
): Kit {
  let hooks: HookEngine | null = null;
  const telemetry: Kit['telemetry'] = [];
  const baselines: Kit['baselines'] = [];
  const always: string[] = [];
  const modeOf = async () => workspace?.security.approvalMode ?? 'ask';
  const services: AgentServices = {
    computer: activeComputerSwitch(),
    resolveSessionWorkspace: async () => workspace,
    // The service under the page's own "/api", as a plain browser page has it.
    api: new ApiClient({ adapter: webAdapter() }),
    tokens: new RuntimeTokens(),
    reissueRefreshToken: async () => undefined,
    // The current service environment's gateway and no third-party gateways, on real time.
    modelRoad: createModelTransport(modelTransportConfig({ service: serviceEnvironment, gateways: NO_GATEWAYS })),
    get hooks() {
      return hooks;
    },
    approvals: {
      shell: new ShellGate({
        hooks: () => hooks,
        currentMode: () => workspace?.security.approvalMode,
        pinMode: (_id, mode) => {
          if (workspace) workspace.security.approvalMode = mode;
        },
      }),
      actions: new ActionApprovals({
        modeOf,
        hooks: () => hooks,
        alwaysStore: { load: () => [...always], save: (k) => always.splice(0, always.length, ...k) },
        forcedPromptKinds: ALWAYS_ASKED_KINDS,
      }),
      questions: new QuestionQueue(),
    },
    todos: new TodoStore(),
    captureBaseline: async (conversationId, root, path, messageId) => {
      baselines.push({ conversationId, root, path, ...(messageId ? { messageId } : {}) });
    },
    browserMemory: new BrowserMemory(memoryRecipes()),
    visualPages: new VisualPages(),
    localNetwork: new LocalNetworkPermission(),
    computerMemory: new ComputerMemory(),
    lspDiagnostics: async () => ({ skipped: true, timedOut: false, stale: false, server: null, count: 0, text: '' }),
    lsp: lspCommands(
      () => undefined,
      () => localNative,
    ),
    attachedPaths: () => [],
    appReadFolders: async () => [],
    sessionHookEnv: () => ({}),
    telemetry: (event, payload) => telemetry.push({ event, payload }),
    requestWorkspace: () => undefined,
    selectableSkills: async () => [],
    mcp: localMcp(new LocalMcpPrefs({ read: async () => ({}), write: async () => undefined })),
    scheduler: null,
    notifications: null,
    hookRuntime: null,
    now: () => Date.now(),
    ...extra,
  };
  const runtime: AgentRuntime = {
    send: model.send,
    deviceToken: async () => 'device-token',
    interjections: new InterjectionQueue(),
    toolGroups: new ToolGroupState(),
    delay: async () => undefined,
  };
  return {
    services,
    runtime,
    workspace,
    telemetry,
    baselines,
    setHooks: (engine) => {
      hooks = engine;
    },
    setMode: (mode) => {
      if (workspace) workspace.security.approvalMode = mode;
    },
  };
}

/** Changes to a test's run: its own fields, and settings merged over the test's defaults. */
export type RunOverrides = Partial<Omit<LocalAgentOptions, 'settings'>> & { settings?: Partial<TurnSettings> };

/** A run's options: the test's base with the overrides applied, settings merged field by field. */
export function withOverrides(base: LocalAgentOptions, extra: RunOverrides = {}): LocalAgentOptions {
  return { ...base, ...extra, settings: { ...base.settings, ...extra.settings } };
}

/** Answers every action approval the kit's queue shows (approve unless told otherwise); the asked requests. */
export function answerActionApprovals(kit: Kit, options: { approve?: boolean } = {}): ActionApprovalRequest[] {
  const asked: ActionApprovalRequest[] = [];
  const actions = kit.services.approvals.actions;
  actions.queue.subscribe(() => {
    const current = actions.queue.snapshot();
    if (!current) return;
    asked.push(current.payload);
    if (options.approve === false) actions.reject();
    else void actions.approve();
  });
  return asked;
}

/** A tool call's context over the kit's services, in the given conversation. */
export function toolContextOf(kit: Kit, sessionId = 's1', extra: Partial<ToolContext> = {}): ToolContext {
  return {
    services: kit.services,
    model: 'm',
    sessionId,
    turnId: 't',
    toolId: 'c1',
    availableTools: [],
    onArtifact: () => undefined,
    onToolMeta: () => undefined,
    ...extra,
  };
}

/** Saved browser recipes kept in memory. */
function memoryRecipes(): { read(): Promise<unknown>; write(store: unknown): Promise<void> } {
  let saved: unknown = {};
  return {
    read: async () => structuredClone(saved),
    write: async (store) => {
      saved = structuredClone(store);
    },
  };
}
