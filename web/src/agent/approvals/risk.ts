/** Risk levels, the approval gate and the action kinds' levels. */
import { i18n, t } from '../../core/i18n/i18n';
import type { ApprovalMode } from '../turn/workspace';

export type RiskLevel = 'read' | 'write' | 'escalated' | 'critical';
export const RISK_ORDER: readonly RiskLevel[] = ['read', 'write', 'escalated', 'critical'];

export const RISK_LABELS: Readonly<Record<RiskLevel, string>> = {
  read: 'read-only',
  write: 'writes inside the workspace',
  escalated: 'leaves the sandbox',
  critical: 'critical',
};

export function riskAtLeast(risk: RiskLevel, floor: RiskLevel): boolean {
  return RISK_ORDER.indexOf(risk) >= RISK_ORDER.indexOf(floor);
}

export type Gate = 'run' | 'review' | 'ask';

export function approvalGate(risk: RiskLevel, mode: ApprovalMode): Gate {
  if (!riskAtLeast(risk, 'escalated') || mode === 'full') return 'run';
  return mode === 'auto' ? 'review' : 'ask';
}

export type ActionLevel = 'workflow' | 'escalated' | 'critical';

export interface ActionKindRow {
  level: ActionLevel;
  reason?: string;
  /** May be remembered for the conversation. */
  session?: boolean;
  /** May be remembered for good. */
  always?: boolean;
  /** The reviewer's lower-effort variant is enough. */
  fast?: boolean;
}

/** One row per action kind; later tools add their rows with `registerActionKind`. */
const ACTION_KINDS = new Map<string, ActionKindRow>([
  ['gateway_config', { level: 'workflow' }],
  ['plan_review', { level: 'workflow' }],
  ['gui_pause', { level: 'workflow' }],
  ['human_help', { level: 'workflow' }],
  ['browser_attach', { level: 'workflow' }],
  ['browser_import', { level: 'workflow' }],
  [
    'gui_type_upgrade',
    {
      level: 'escalated',
      reason:
        'Lets the agent type into a terminal or IDE for this conversation; typing there is equivalent to running shell commands',
    },
  ],
  [
    'gui_danger',
    {
      level: 'escalated',
      reason:
        'Clicks a destructive or payment control (delete / reset / pay / transfer), or types into a password field, in a desktop app',
    },
  ],
  [
    'gui_screen',
    {
      level: 'escalated',
      reason: 'Captures the whole screen, which can include windows of apps the user did not grant',
      session: true,
      fast: true,
    },
  ],
  [
    'install_skill',
    {
      level: 'escalated',
      reason:
        'Installs a skill (a persistent prompt package) outside the workspace; it changes how future turns behave',
    },
  ],
  [
    'mcp_config',
    {
      level: 'escalated',
      reason: 'Adds or changes an MCP server entry; the server is a long-lived process that runs outside the sandbox',
    },
  ],
  [
    'workspace',
    { level: 'escalated', reason: "Creates or removes a workspace; workspaces are the sandbox's writable roots" },
  ],
  [
    'computer',
    {
      level: 'escalated',
      reason: 'Requests control of desktop applications through the accessibility API; GUI actions are not sandboxed',
      session: true,
      always: true,
      fast: true,
    },
  ],
  [
    'launch_app',
    {
      level: 'escalated',
      reason: 'Launches a desktop application; the new process is not bound by the sandbox',
      session: true,
      always: true,
      fast: true,
    },
  ],
  [
    'open_file',
    {
      level: 'escalated',
      reason: "Opens a file with the desktop's default application for its type, which may run it as a program",
      session: true,
    },
  ],
  [
    'mcp',
    {
      level: 'escalated',
      reason: 'Calls a tool on an external MCP server; its effects are decided by that server, not by this client',
      session: true,
      always: true,
    },
  ],
  [
    'file_write',
    {
      level: 'escalated',
      reason: 'The sandbox for this workspace is read-only; this call writes a file inside it',
      session: true,
    },
  ],
  [
    'api_key',
    {
      level: 'critical',
      reason: 'Creates or deletes an account API key (credential material; deleting cuts off integrations)',
    },
  ],
  [
    'login_session',
    {
      level: 'critical',
      reason:
        "Signs devices out of the user's Zentaro account (ends their sessions and saved sign-ins; they must sign in again)",
    },
  ],
  ['agent', { level: 'critical', reason: 'Deletes a user-authored agent preset; there is no recycle bin' }],
  [
    'hooks',
    { level: 'critical', reason: 'Creates, changes or removes a hook: code that runs automatically on future events' },
  ],
]);

/** A kind no table lists is treated as escalated, never remembered and never a mere workflow step. */
export const UNLISTED_KIND: ActionKindRow = {
  level: 'escalated',
  reason: 'An action of a kind this client does not know; ask before it runs',
};

export function actionKind(kind: string): ActionKindRow {
  return ACTION_KINDS.get(kind) ?? UNLISTED_KIND;
}

export function isListedActionKind(kind: string): boolean {
  return ACTION_KINDS.has(kind);
}

export function registerActionKind(kind: string, row: ActionKindRow): void {
  ACTION_KINDS.set(kind, row);
}

function localized(key: string, params: Record<string, string>, fallback: string): string {
  return i18n.exists(key) ? t(key, params) : fallback;
}

/** The shell classifier's reason for the user, in the interface language; unknown codes keep the native text. */
export function shellReasonText(code: string | undefined, fallback: string): string {
  return code ? localized(`tools:shellReason.${code}`, {}, fallback) : fallback;
}

/** One finding of the shell classifier for the user; the native message is the fallback. */
export function shellFindingText(hit: { code: string; message: string; params?: Record<string, string> }): string {
  return localized(`tools:shellFinding.${hit.code}`, hit.params ?? {}, hit.message);
}

/** The findings of a shell approval request in the interface language, paired with their codes. */
export function shellHitTexts(request: {
  hits: string[];
  hitCodes?: (string | { code: string; params?: Record<string, string> })[];
}): string[] {
  return request.hits.map((message, i) => {
    const code = request.hitCodes?.[i];
    if (!code) return message;
    return typeof code === 'string'
      ? shellFindingText({ code, message })
      : shellFindingText({ code: code.code, message, ...(code.params ? { params: code.params } : {}) });
  });
}
