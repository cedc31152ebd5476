/** Payloads for a dry run of an event that has not fired yet in this launch. */
import { detectHookOs, type HookOs } from './hookEngine';
import type { HookEventName } from './hookTypes';

const SHELL_INPUT = { command: 'echo hello', cwd: '.' };

const SAMPLE_FIELDS: Partial<Record<HookEventName, Record<string, unknown>>> = {
  PreToolUse: { tool_name: 'run_shell', tool_input: SHELL_INPUT },
  PostToolUse: {
    tool_name: 'run_shell',
    tool_input: SHELL_INPUT,
    tool_output: { exitCode: 0, stdout: 'hello' },
    exit_code: 0,
  },
  PostToolUseFailure: {
    tool_name: 'run_shell',
    tool_input: SHELL_INPUT,
    tool_output: { exitCode: 0, stdout: 'hello' },
    exit_code: 0,
  },
  PermissionRequest: {
    kind: 'shell',
    tool_name: 'run_shell',
    tool_input: { command: 'rm -rf node_modules' },
    risk: 'escalated',
  },
  UserPromptSubmit: { prompt: 'Try out this hook' },
  SubagentStart: { subagent_type: 'explore', task: 'survey the repo' },
  SubagentStop: { subagent_type: 'explore', task: 'survey the repo', status: 'completed', steps: 3 },
  Stop: { status: 'completed', loop_count: 0, stop_hook_active: false, turn_usage: { credits: 123 } },
  StopFailure: { status: 'error', error_kind: 'upstream_error', error_message: 'Upstream 503 (synthetic sample)' },
  PostToolBatch: {
    batch_size: 2,
    tools: [
      { tool_name: 'read_file', ok: true },
      { tool_name: 'run_shell', ok: true },
    ],
  },
  PreCompact: { trigger: 'auto', context_tokens: 100000 },
  PostCompact: { trigger: 'auto', context_tokens: 100000 },
  SessionStart: { source: 'startup' },
  SessionEnd: { reason: 'archive' },
  ToolSelection: { tools: ['run_shell', 'read_file', 'write_file', 'edit', 'search_web'] },
  PreModelRequest: { message_count: 12, tool_count: 18, last_role: 'user' },
  PostModelResponse: {
    finish_reason: 'tool_calls',
    tool_call_count: 2,
    usage: { input_tokens: 4000, output_tokens: 300 },
  },
  BackgroundTaskEnd: {
    task_kind: 'command',
    task_id: 'bg-1',
    exit_code: 0,
    summary: 'npm test passed (synthetic sample)',
  },
  WorkspaceSwitched: {
    from: { name: 'old-workspace', path: '/tmp/old' },
    to: { name: 'new-workspace', path: '/tmp/new' },
  },
  ConfigChange: { config_kind: 'hooks', detail: 'user hooks.json written (synthetic sample)' },
};

/** The synthetic payload of an event, with this system's `os`. */
export function sampleHookPayload(event: HookEventName, os: HookOs = detectHookOs()): Record<string, unknown> {
  return { hook_event_name: event, session_id: 'test-session', os, ...structuredClone(SAMPLE_FIELDS[event] ?? {}) };
}
