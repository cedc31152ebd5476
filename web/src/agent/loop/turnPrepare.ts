/**
 * The prepare phase of a run: the tools offered, the workspace, the model's token, the start
 * hooks, the system prompt and the first messages. It ends the run early (with its result) when
 * the turn cannot start.
 */
import { t } from '../../core/i18n/i18n';
import { isStoredVisualLevel, visualLevelReminder } from '../../core/settings/visualLevel';
import { gatewaySetupProblem, type ChatMessage } from '../../model';
import {
  composerContentText,
  findComposerMentions,
  mergeComposerMentions,
} from '../../core/conversations/composerPrefixes';
import { activeHooks, hookLabel } from '../hooks';
import {
  filterMcpCatalog,
  hasActiveMcpServers,
  loadMcpCatalog,
  mcpHere,
  MCP_MANAGE_TOOL,
  MCP_TOOL_NAMES,
} from '../mcp/mcpClient';
import { buildSystemPrompt, selectPromptSkills } from '../prompt/systemPrompt';
import { loadProjectRules } from '../prompt/projectRules';
import { isSkillAllowed, resolveLocalToolNames, sortToolNames } from '../tools/registry';
import { selectToolSchemas } from '../tools/schemas';
import type { ToolContext } from '../tools/context';
import { rebuildVisualState } from '../tools/visualizeTool';
import { makeTurnError, parseToolMeta } from '../turn';
import { estimateTokens, mergeSubagentUsage } from './diagnosis';
import { compactionEligibility, summaryMessage } from './history';
import { refuseModelForTools } from './modelChecks';
import { resumeMessages } from './resume';
import { modelRef, shortId, STEP_LIMIT, type TurnRun } from './turnRun';
import type { LocalAgentResult } from './turnOptions';

const WORKSPACE_TOOLS = ['run_shell', 'write_file', 'read_file', 'list_dir'];

export const NEED_WORKSPACE_TEXT = {
  unattended:
    'That computer has no workspace selected yet. The workspace is where local tools write to disk — the Python environment, generated reports and exported files all live there, and by default the shell can only write inside it. Create one for it in the Workspaces panel, or pick a directory on that computer, then send this message again.',
  picker:
    'No workspace selected yet. The workspace is where local tools write to disk — the Python environment, generated reports and exported files all live there, and by default the shell can only write inside it. Pick a directory in the dialog that just opened, then try again.',
  fixed:
    "The workspace is not ready yet. It is where output files land; on this device it is always the app's documents folder and needs no selection. It is being recreated — please send this message again.",
};

/** The first of the roots that is no longer a folder on the disk; none without a probe. */
async function missingRoot(
  roots: readonly { path: string }[],
  isDirectory: ((path: string) => Promise<boolean>) | undefined,
): Promise<string | undefined> {
  if (!isDirectory) return undefined;
  for (const { path } of roots) {
    const present = await isDirectory(path).catch(() => true);
    if (!present) return path;
  }
  return undefined;
}

/** Runs the prepare phase; a result means the run ends before its first step. */
export async function prepareRun(run: TurnRun): Promise<LocalAgentResult | null> {
  const early = refuseCompaction(run);
  if (early) return early;
  let toolNames = offeredTools(run);
  const { settings, services, draft, process } = run;

  try {
    run.workspace = await services.resolveSessionWorkspace(run.sessionId);
  } catch {
    run.workspace = null;
  }
  const workspace = run.workspace;
  if (toolNames.some((name) => WORKSPACE_TOOLS.includes(name)) && !workspace) {
    process.agentStatus = 'failed';
    process.searchStatus = 'failed';
    process.errorMsg = 'need_workspace';
    process.needWorkspace = true;
    draft.status = 'done';
    run.options.onNeedWorkspace?.();
    run.appendBlock(
      settings.unattended
        ? NEED_WORKSPACE_TEXT.unattended
        : settings.canPickFolder !== false
          ? NEED_WORKSPACE_TEXT.picker
          : NEED_WORKSPACE_TEXT.fixed,
    );
    run.publish();
    return run.result(false, { needWorkspace: true });
  }
  const missing = workspace ? await missingRoot(workspace.roots, services.isDirectory) : undefined;
  if (missing !== undefined) {
    // A folder removed while the workspace is open: every tool would fail on it with the
    // system's own texts, so the turn ends before its first step and says what to do.
    process.agentStatus = 'failed';
    process.errorMsg = 'workspace_missing';
    draft.status = 'done';
    run.appendBlock(t('workspaces:folderMissing', { path: missing }));
    run.publish();
    return run.result(false);
  }

  try {
    run.apiKey = await run.runtime.deviceToken(settings.groupCode, false);
  } catch (error) {
    const code = (error as { code?: unknown })?.code === -4 ? -4 : -1;
    draft.status = 'error';
    process.agentStatus = 'failed';
    draft.error = makeTurnError(
      error instanceof Error && error.message ? error.message : 'Could not get a device token',
      settings.model,
      code,
    );
    const setup = gatewaySetupProblem(error, settings.groupCode);
    if (setup) draft.error.setup = setup;
    run.publish();
    return run.result(false);
  }

  run.hooks = activeHooks(services.hooks, run.sessionId);
  if (workspace) {
    run.hookContext = {
      ...run.hookContext,
      workspaceId: workspace.id,
      workspaceRoot: workspace.roots[0]?.path,
      workspaceRoots: workspace.roots.map((r) => r.path),
    };
  }
  const started = await startHooks(run);
  if ('blocked' in started) return started.blocked;

  toolNames = await withMcpCatalog(run, toolNames);
  if (run.top && toolNames.includes('visualize')) {
    // The page a turn continues is the one its stored history shows (edits and undos included).
    const ownCalls = run.options.resume ? (draft.process.agentTools ?? []) : [];
    await rebuildVisualState(services, run.sessionId, run.id, ownCalls);
  }
  const system = await systemMessage(run, toolNames, started.sessionContext);
  firstMessages(run, system, started.promptContext, toolNames);
  return openRun(run, toolNames);
}

/** A compaction-only run over a history too short (or already compacted) ends at once. */
function refuseCompaction(run: TurnRun): LocalAgentResult | null {
  const compactOnly = run.settings.compactSession;
  if (!compactOnly) return null;
  const { process, draft } = run;
  process.compactCommand = true;
  process.compactTrigger = compactOnly.trigger ?? 'manual';
  const history = run.options.history ?? [];
  const refusal = compactionEligibility(history, estimateTokens(history));
  if (!refusal) return null;
  const note =
    refusal.reason === 'empty'
      ? 'Nothing to compact'
      : refusal.reason === 'nothingNew'
        ? 'Nothing new since the last compaction'
        : `History is short (about ${refusal.tokens} tokens), not compacted`;
  draft.status = 'done';
  process.agentStatus = 'done';
  process.searchStatus = 'skipped';
  process.compactSkipped = {
    reason: refusal.reason,
    ...(refusal.reason === 'tooShort' ? { tokens: refusal.tokens } : {}),
  };
  process.roundNote = note;
  run.publish();
  return run.result(true);
}

function offeredTools(run: TurnRun): string[] {
  const { settings, runtime, top } = run;
  let toolNames: string[] = settings.toolsOff
    ? []
    : resolveLocalToolNames(settings.agentSkills, runtime.toolGroups, runtime.platform);
  if (!top) toolNames = toolNames.filter((name) => name !== 'task');
  if (settings.webEnabled === false)
    toolNames = toolNames.filter((name) => !['search_web', 'open_url', 'repo_clone'].includes(name));
  if (settings.visualLevel === 'off') toolNames = toolNames.filter((name) => name !== 'visualize');
  if (!top || !run.options.runSubagent) toolNames = toolNames.filter((name) => name !== 'task');
  toolNames = sortToolNames(toolNames);
  const filter = run.options.subagent?.toolFilter;
  return filter ? filter(toolNames) : toolNames;
}

/** What the composer named in this question and the earlier ones, and what the run's settings name. */
function composerMentions(run: TurnRun) {
  const texts = [
    run.options.question,
    ...(run.options.history ?? [])
      .filter((m) => m.role === 'user')
      .map((m) => composerContentText(m.content))
      .filter((text) => !text.startsWith('<conversation_summary>')),
  ];
  const invoked = run.settings.explicitInvocations;
  return mergeComposerMentions(
    findComposerMentions(texts),
    invoked ? { skills: new Set(invoked.skills ?? []), mcpServers: new Set(invoked.mcpServers ?? []) } : undefined,
  );
}

/** Servers named through the composer in this question, earlier questions, or the run's settings. */
function explicitMcpServers(run: TurnRun): string[] {
  return [...composerMentions(run).mcpServers];
}

/** Skills named the same way: a manual-only one joins the conversation from then on. */
function explicitSkills(run: TurnRun): string[] {
  return [...composerMentions(run).skills];
}

/**
 * The MCP catalog of the conversation when servers can be managed; without an active server the
 * lookup and call tools are not offered and the prompt has no MCP section.
 */
async function withMcpCatalog(run: TurnRun, toolNames: string[]): Promise<string[]> {
  run.explicitMcpServers = explicitMcpServers(run);
  if (!toolNames.includes(MCP_MANAGE_TOOL)) {
    run.mcpCatalog = undefined;
    return toolNames.filter((name) => !(MCP_TOOL_NAMES as readonly string[]).includes(name));
  }
  const roots = run.workspace?.roots.map((r) => r.path) ?? [];
  const { mcp } = run.services;
  const catalog = filterMcpCatalog(
    mcp.prefs,
    await loadMcpCatalog(mcpHere(mcp), {
      ...(roots[0] ? { workspace: roots[0], workspaceRoots: roots } : {}),
      connect: true,
    }),
    run.explicitMcpServers,
  );
  run.mcpCatalog = catalog;
  if (hasActiveMcpServers(catalog)) return toolNames;
  return toolNames.filter((name) => !(MCP_TOOL_NAMES as readonly string[]).includes(name));
}

/** The hooks before the first call: their added context, or the result of a blocked prompt. */
async function startHooks(
  run: TurnRun,
): Promise<{ sessionContext: string; promptContext: string } | { blocked: LocalAgentResult }> {
  const { options, top, draft, process } = run;
  let sessionContext = '';
  let promptContext = '';
  if (top && (options.resume || !options.history?.length)) {
    const started = await run.awaitedHook('SessionStart', options.resume ? 'resume' : 'startup', {
      source: options.resume ? 'resume' : 'startup',
    });
    sessionContext = started?.additionalContext?.join('\n---\n') ?? '';
  }
  if (top && !options.resume) {
    const submitted = await run.awaitedHook('UserPromptSubmit', undefined, { prompt: options.question });
    if (submitted?.block || submitted?.permission === 'deny') {
      const reason = submitted.userMessages?.[0] ?? submitted.agentMessages?.[0] ?? t('runtime:hooks.blockedByConfig');
      draft.status = 'error';
      process.agentStatus = 'failed';
      process.searchStatus = 'failed';
      draft.error = makeTurnError(
        t('runtime:hooks.promptBlocked', { hook: hookLabel(submitted) ?? 'hooks', reason }),
        run.settings.model,
      );
      run.publish();
      return { blocked: run.result(false) };
    }
    promptContext = submitted?.additionalContext?.join('\n---\n') ?? '';
  }
  return { sessionContext, promptContext };
}

/** The system prompt, built once per run from the tools offered at the start. */
async function systemMessage(run: TurnRun, toolNames: string[], sessionContext: string): Promise<ChatMessage> {
  const { settings, runtime, workspace, top } = run;
  const subagentType = run.options.subagent?.type;
  const agentPrompt = settings.params?.system_prompt ?? '';
  if (settings.toolsOff && top) return { role: 'system', content: agentPrompt.trim() };
  const machine = runtime.machineText ? await runtime.machineText(workspace).catch(() => '') : '';
  if (subagentType === 'guardian') {
    // The reviewer sees its own prompt, the machine and the read-only tools it may use; nothing else.
    return {
      role: 'system',
      content: [
        agentPrompt,
        '## Environment',
        machine || 'unknown',
        `Read-only tools available to you: ${toolNames.length ? toolNames.join(', ') : '(none)'}.`,
      ].join('\n\n'),
    };
  }
  const rules =
    workspace && subagentType !== 'gui'
      ? await loadProjectRules(workspace.roots, runtime.ruleReader).catch(() => null)
      : null;
  run.projectRulesText = rules?.text ?? '';
  const installed = runtime.loadInstalledSkills ? await runtime.loadInstalledSkills(workspace).catch(() => []) : [];
  const skills = selectPromptSkills(installed, {
    ...(subagentType ? { subagentType } : {}),
    ...(settings.agentSkills && !settings.agentSkills.all
      ? { allowed: installed.map((skill) => skill.id).filter((id) => isSkillAllowed(settings.agentSkills, id)) }
      : {}),
    invoked: explicitSkills(run),
    ...(settings.attachedFiles ? { attachedFiles: settings.attachedFiles } : {}),
    // The visual level "off" is the visualize group switched off (the skills page's switch).
    visualOff: settings.visualLevel === 'off' || !runtime.toolGroups.isGroupEnabled('visualize'),
  });
  const built = buildSystemPrompt(agentPrompt, skills, toolNames, machine, rules?.text ?? '', {
    ...(run.mcpCatalog ? { mcp: run.mcpCatalog } : {}),
    sandbox: {
      mode: workspace?.security.sandboxMode ?? 'workspace',
      approval: workspace?.security.approvalMode ?? 'ask',
      // The model is told of a sandbox only when the platform says one confines its commands.
      enforced: runtime.platform?.capabilities.shellSandboxEnforced === true,
    },
  });
  const dynamic = sessionContext
    ? `${built.dynamicText}\n\n## Context from hooks (SessionStart)\n${sessionContext}`
    : built.dynamicText;
  run.systemStaticLength = built.staticText.length;
  return { role: 'system', content: `${built.staticText}\n\n${dynamic}` };
}

/** The system prompt, the history (or its summary), the question and, on a resume, the restored tail. */
function firstMessages(run: TurnRun, system: ChatMessage, promptContext: string, toolNames: string[]): void {
  const { options, resumeState, resumeMode } = run;
  const level = run.settings.visualLevel;
  const userParts = [
    options.subagent?.reminder ?? '',
    promptContext ? `<context_from_hooks>\n${promptContext}\n</context_from_hooks>` : '',
    options.question,
    run.top && toolNames.includes('visualize') && isStoredVisualLevel(level) ? visualLevelReminder(level) : '',
  ].filter((part) => part.trim());
  const userMessage: ChatMessage = { role: 'user', content: userParts.join('\n\n') };
  if (options.images?.length)
    userMessage.images = options.images.map((url, i) => ({ url, alt: `[image ${i + 1} uploaded by the user]` }));
  let messages: ChatMessage[] = [system];
  if (resumeState?.historySummary) messages.push(summaryMessage(resumeState.historySummary));
  else messages.push(...(options.history ?? []));
  messages.push(userMessage);
  run.userMessage = userMessage;
  run.tailStart = messages.length;
  // A compaction resume continues after its summary; the compaction itself adds the note.
  if (resumeState) messages = resumeMessages(messages, resumeState, resumeMode === 'compact' ? 'continue' : resumeMode);
  run.messages = messages;
  const top = run.top;
  run.stepLimit =
    resumeMode === 'wrapUp'
      ? run.step + 1
      : run.step + (top ? STEP_LIMIT : (run.settings.subagentMaxSteps ?? STEP_LIMIT));
  // The list comes back from the checkpoint or, after a restart, from the stored turns.
  if (top && resumeState?.todos) run.services.todos.set(run.sessionId, resumeState.todos);
  else if (top && options.historyTodos?.length) run.services.todos.restore(run.sessionId, options.historyTodos);
}

/** The model checks, the model's run record, the opening note and the tool context; the draft starts streaming. */
function openRun(run: TurnRun, toolNames: string[]): LocalAgentResult | null {
  const { process, draft, top } = run;
  process.agentChannel = 'local';
  // A model that cannot run tools ends the run before any call when tools are offered.
  const refused = toolNames.length
    ? refuseModelForTools({ model: run.model, func: run.modelFunc, cap: run.cap, transport: run.transport })
    : undefined;
  if (refused) {
    draft.status = 'error';
    process.agentStatus = 'failed';
    process.roundNote = refused.note;
    draft.error = makeTurnError(refused.message, run.model);
    run.publish();
    return run.result(false);
  }
  process.modelRuns = [...(process.modelRuns ?? [])];
  const { model, groupCode, effort, step } = run;
  const lastRun = process.modelRuns[process.modelRuns.length - 1];
  if (top && (!lastRun || lastRun.model !== model || lastRun.groupCode !== groupCode || lastRun.effort !== effort)) {
    process.modelRuns.push({
      model,
      ...(groupCode ? { groupCode } : {}),
      ...(effort ? { effort } : {}),
      fromStep: step + 1,
    });
    if (lastRun) {
      run.addEvent({
        kind: 'model_switch',
        id: `switch-${shortId()}`,
        from: modelRef(lastRun),
        to: modelRef({ model, groupCode, effort }),
        status: 'done',
        at: run.now(),
        step,
      });
    }
  }
  const format = run.transportNote ? `format=${run.transport} (${run.transportNote})` : `format=${run.transport}`;
  const openingNote = [format, `${run.options.history?.length ?? 0} history message(s)`];
  if (effort) openingNote.push(`reasoning=${effort}`);
  const resumeState = run.resumeState;
  if (resumeState)
    openingNote.push(`resumed from step ${resumeState.step} (${resumeState.tail.length} messages of state restored)`);
  run.openingNote = openingNote;
  process.roundNote = openingNote.join(' · ');
  process.agentMaxSteps = run.stepLimit;
  draft.status = 'streaming';
  run.publish();

  run.offered = toolNames;
  run.schemas = selectToolSchemas(toolNames, { multiRoot: (run.workspace?.roots.length ?? 0) > 1 });
  run.toolContext = toolContextOf(run);
  return null;
}

function toolContextOf(run: TurnRun): ToolContext {
  const { services, signal, settings, options } = run;
  const runSubagent = options.runSubagent;
  return {
    services,
    api: services.api,
    model: run.model,
    ...(run.groupCode ? { groupCode: run.groupCode } : {}),
    ...(settings.imageModel ? { imageModel: settings.imageModel } : {}),
    ...(settings.videoModel ? { videoModel: settings.videoModel } : {}),
    sessionId: run.sessionId,
    ...(options.messageKey ? { messageKey: options.messageKey } : {}),
    turnId: run.id,
    ...(signal ? { signal } : {}),
    ...(settings.unattended ? { unattended: true } : {}),
    availableTools: run.offered,
    explicitMcpServers: run.explicitMcpServers,
    onArtifact: (artifact) => {
      const index = run.artifacts.findIndex((a) => a.path === artifact.path);
      if (index >= 0) run.artifacts[index] = artifact;
      else run.artifacts.push(artifact);
    },
    onToolMeta: (toolId, meta) => {
      const entry = run.process.agentTools?.find((t) => t.id === toolId);
      if (entry) {
        entry.meta = parseToolMeta({ ...(entry.meta ?? {}), ...meta });
        run.publish();
      }
    },
    ...(run.top && runSubagent
      ? {
          runSubagent: (args: Record<string, unknown>, context: ToolContext) =>
            runSubagent({
              args,
              context,
              startRun: run.startRun,
              parent: {
                ...options,
                settings: {
                  ...settings,
                  model: run.model,
                  ...(run.groupCode ? { groupCode: run.groupCode } : {}),
                  transport: run.transport,
                  cap: run.cap,
                  modelFunc: run.modelFunc,
                },
              },
              onUsage: (usage, subagentType) => {
                // Usage of a subagent that ends after this turn is no longer merged.
                if (run.ended) return;
                run.draft.usage = mergeSubagentUsage(run.draft.usage, usage, subagentType);
                run.publish();
              },
            }),
        }
      : {}),
  };
}
