// What a share uploads (the draft) and what its poster shows (the body), built from one source so
// the two always agree. Poster bodies are rebuilt from the draft's payload, which is also what a
// stored shared item holds, so a re-share draws the same card.
import { maskSecrets } from '../../core/secretMask';
import { t } from '../../core/i18n/i18n';
import { splitThinking } from '../../model';
import { keyPlaceholders, redactArgs, redactUrl } from './redact';
import { cutText, plainSummary } from './posterText';

export type ShareKind = 'conversation' | 'skill' | 'mcp' | 'achievement' | 'invite' | 'board';

type Obj = Record<string, unknown>;

export interface ShareDraft {
  kind: ShareKind;
  title: string;
  summary: string;
  payload: Obj & { v: 1 };
}

export interface SharedMessage {
  role: 'user' | 'assistant';
  text: string;
  tools?: string[];
}

export interface ConversationBody {
  type: 'conversation';
  model: string;
  turnsLabel: string;
  agentLabel: string;
  exchanges: { q: string; a: string }[];
  stats: string;
}

export interface SkillBody {
  type: 'skill';
  name: string;
  description: string;
  whenToUse: string;
  whenToUseLabel: string;
  excerpt: string[];
  tags: string[];
}

export interface McpBody {
  type: 'mcp';
  name: string;
  transport: 'HTTP' | 'stdio';
  lines: string[];
  chips: string[];
}

export interface AchievementMetric {
  label: string;
  value: string;
  unit?: string;
}

export interface AchievementBody {
  type: 'achievement';
  level: { level: number; name: string; progress: number };
  caption: string;
  metrics: AchievementMetric[];
  badges: string[];
  models: string[];
  modelsLabel: string;
}

export interface InvitePerk {
  key: string;
  title: string;
  desc: string;
}

export interface InviteBody {
  type: 'invite';
  quote?: string;
  label?: string;
  examples?: string[];
  perks: InvitePerk[];
}

export type PosterBody = ConversationBody | SkillBody | McpBody | AchievementBody | InviteBody;

export interface ShareSource {
  kind: ShareKind;
  /** The dialog asks before uploading. */
  confirm: boolean;
  draft: ShareDraft;
  body: PosterBody;
  /** What is included, told to the user before they agree. */
  disclosure: string[];
}

// --- reading payloads -----------------------------------------------------------------------

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === 'string');
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// --- conversations --------------------------------------------------------------------------

const MESSAGE_CHARS = 12_000;
const MAX_MESSAGES = 200;
const TOTAL_CHARS = 600_000;

/** A message of a conversation as the share dialog receives it. */
export interface ShareConversationMessage {
  id: string;
  role: 'user' | 'assistant';
  content: unknown;
  status?: string;
  process?: { agentTools?: { name: string }[] };
}

export interface ShareConversation {
  title?: string;
  model?: string;
  messages: readonly ShareConversationMessage[];
  /** Stored tool calls, for messages whose process no longer lists them. */
  toolEvents?: readonly { messageId: string; name: string }[];
}

/** The plain text of message content: a string, or the text parts of a list. */
export function messageContentText(content: unknown): string {
  if (typeof content === 'string') return content;
  let out = '';
  for (const part of list(content)) {
    if (typeof part === 'string') out += part;
    else if (isObj(part) && part.type === 'text') out += text(part.text);
  }
  return out;
}

const defaultTextOf = (m: ShareConversationMessage) =>
  m.role === 'user' ? messageContentText(m.content) : splitThinking(messageContentText(m.content)).answer;

function conversationBody(payload: Obj): ConversationBody {
  const messages = list(payload.messages).filter(isObj);
  const stats = isObj(payload.stats) ? payload.stats : {};
  const users = messages.filter((m) => m.role === 'user');
  const exchanges: { q: string; a: string }[] = [];
  const wanted = users.length >= 2 ? 2 : 1;
  for (let i = 0; i < messages.length && exchanges.length < wanted; i++) {
    const m = messages[i] as Obj;
    if (m.role !== 'user') continue;
    const next = messages[i + 1];
    exchanges.push({
      q: cutText(text(m.text), 160),
      a: next?.role === 'assistant' ? cutText(text(next.text), 700) : '',
    });
  }
  const turns = num(stats.turns);
  const tools = num(stats.tools);
  return {
    type: 'conversation',
    model: text(payload.model),
    turnsLabel: t('share:poster.turns', { count: turns }),
    agentLabel: t('share:poster.agentLabel'),
    exchanges,
    stats: tools > 0 ? t('share:stats.withTools', { turns, tools }) : t('share:stats.noTools', { turns }),
  };
}

/**
 * A conversation's share: the questions and final answers, every text masked for secrets first,
 * so the draft, the poster and the transcript all show the same masked words.
 */
export function conversationSource(
  conversation: ShareConversation,
  options: { textOf?: (message: ShareConversationMessage) => string } = {},
): ShareSource {
  const textOf = options.textOf ?? defaultTextOf;
  const storedTools = new Map<string, string[]>();
  for (const e of conversation.toolEvents ?? [])
    storedTools.set(e.messageId, [...(storedTools.get(e.messageId) ?? []), e.name]);

  const kept: SharedMessage[] = [];
  let total = 0;
  let masked = 0;
  let leftOff = 0;
  const usable = conversation.messages.filter((m) => m.status !== 'pending' && m.status !== 'streaming');
  for (const [i, message] of usable.entries()) {
    const raw = textOf(message).trim();
    if (!raw) continue;
    const mask = maskSecrets(raw);
    if (mask.redacted) masked++;
    const body = mask.text.length > MESSAGE_CHARS ? `${mask.text.slice(0, MESSAGE_CHARS)}\n\n…` : mask.text;
    if (kept.length >= MAX_MESSAGES || total + body.length > TOTAL_CHARS) {
      leftOff = usable.slice(i).filter((m) => textOf(m).trim()).length;
      break;
    }
    total += body.length;
    const out: SharedMessage = { role: message.role, text: body };
    if (message.role === 'assistant') {
      const fromProcess = (message.process?.agentTools ?? []).map((e) => e.name);
      const names = [...new Set(fromProcess.length ? fromProcess : (storedTools.get(message.id) ?? []))];
      if (names.length) out.tools = names;
    }
    kept.push(out);
  }
  const users = kept.filter((m) => m.role === 'user');
  if (users.length === 0) throw new Error(t('share:error.emptyConversation'));

  const tools = kept.reduce((n, m) => n + (m.tools?.length ?? 0), 0);
  const firstAnswer = kept.find((m) => m.role === 'assistant');
  const givenTitle = conversation.title?.trim() ? maskSecrets(conversation.title.trim()).text : '';
  const payload = {
    v: 1 as const,
    model: conversation.model ?? '',
    messages: kept,
    stats: { turns: users.length, tools },
  };
  const disclosure = [t('share:disclosure.included', { count: kept.length }), t('share:disclosure.excluded')];
  if (leftOff) disclosure.push(t('share:disclosure.cutOff', { count: leftOff }));
  if (masked) disclosure.push(t('share:disclosure.masked', { count: masked }));
  return {
    kind: 'conversation',
    confirm: true,
    draft: {
      kind: 'conversation',
      title: givenTitle || cutText((users[0] as SharedMessage).text, 40),
      // The summary is a plain line (the poster's subtitle, the shared page's lead): an answer's
      // markdown is flattened before it is cut.
      summary: plainSummary((firstAnswer ?? (users[0] as SharedMessage)).text, 120),
      payload,
    },
    body: conversationBody(payload),
    disclosure,
  };
}

// --- skills and boards ----------------------------------------------------------------------

const REFERENCE_CHARS = 200_000;

export interface ShareableSkill {
  name: string;
  description: string;
  whenToUse?: string;
  /** The SKILL.md text. */
  content: string;
  references?: readonly { name: string; content: string }[];
}

const FRONT_MATTER = /^---\n([\s\S]*?)\n---(\n|$)/;

/** The manual without its front matter. */
function manualBody(content: string): string {
  return content.replace(/\r\n?/g, '\n').replace(FRONT_MATTER, '');
}

/** The version the manual's front matter declares, at the top or under `metadata`. */
function manualVersion(content: string): string {
  const front = FRONT_MATTER.exec(content.replace(/\r\n?/g, '\n'))?.[1] ?? '';
  const match = /^\s*version:\s*["']?([^"'\n]+?)["']?\s*$/m.exec(front);
  return match?.[1] ?? '';
}

function skillBody(payload: Obj): SkillBody {
  const content = text(payload.content);
  const files = list(payload.files).filter(isObj);
  const version = manualVersion(content);
  const lines = content ? content.replace(/\r\n?/g, '\n').split('\n').length : 0;
  const tags: string[] = [];
  if (version) tags.push(t('share:poster.tagVersion', { version }));
  if (files.length) tags.push(t('share:poster.tagReferences', { count: files.length }));
  if (lines) tags.push(t('share:poster.tagLines', { count: lines }));
  return {
    type: 'skill',
    name: text(payload.name),
    description: cutText(text(payload.description), 200),
    whenToUse: cutText(text(payload.when_to_use), 120),
    whenToUseLabel: t('share:poster.whenToUse'),
    excerpt: manualBody(content)
      .split('\n')
      .filter((l) => l.trim())
      .slice(0, 7),
    tags,
  };
}

/** A skill's share: its manual and the reference files that fit. Skill texts go as they are. */
export function skillSource(skill: ShareableSkill): ShareSource {
  const files: { path: string; content: string }[] = [];
  let total = 0;
  for (const ref of skill.references ?? []) {
    if (total + ref.content.length > REFERENCE_CHARS) break;
    total += ref.content.length;
    files.push({ path: `references/${ref.name.replace(/\.md$/i, '')}.md`, content: ref.content });
  }
  const payload: ShareDraft['payload'] = {
    v: 1,
    name: skill.name,
    description: skill.description,
    ...(skill.whenToUse ? { when_to_use: skill.whenToUse } : {}),
    content: skill.content,
    ...(files.length ? { files } : {}),
  };
  return {
    kind: 'skill',
    confirm: false,
    draft: { kind: 'skill', title: skill.name, summary: cutText(skill.description, 120), payload },
    body: skillBody(payload),
    disclosure: [t('share:disclosure.skillFiles', { count: files.length })],
  };
}

function boardBody(payload: Obj): SkillBody {
  const commands = list(payload.commands).filter(isObj);
  return {
    type: 'skill',
    name: text(payload.title) || text(payload.name),
    description: cutText(text(payload.description), 200),
    whenToUse: '',
    whenToUseLabel: t('share:poster.whenToUse'),
    excerpt: commands
      .slice(0, 7)
      .map((c) => `${c.kind === 'data' ? '◷' : '▶'} ${text(c.title)} · ${cutText(text(c.command), 48)}`),
    tags: [],
  };
}

// --- MCP servers ----------------------------------------------------------------------------

export interface ShareableMcpServer {
  name: string;
  transport: 'http' | 'stdio';
  url?: string;
  command?: string;
  args?: readonly string[];
  envKeys?: readonly string[];
  headerKeys?: readonly string[];
  tools: readonly { name: string; description?: string }[];
}

function mcpBody(payload: Obj): McpBody {
  const name = text(payload.name);
  const http = payload.transport === 'http';
  const envKeys = texts(payload.env_keys);
  const headerKeys = texts(payload.header_keys);
  const entry: Obj = http
    ? { type: 'http', url: text(payload.url) }
    : { command: text(payload.command), args: texts(payload.args) };
  if (http && headerKeys.length) entry.headers = keyPlaceholders(headerKeys, true);
  if (!http && envKeys.length) entry.env = keyPlaceholders(envKeys, false);
  const chips = [t('share:poster.chipTools', { count: list(payload.tools).length })];
  for (const key of [...envKeys, ...headerKeys].slice(0, 2)) chips.push(t('share:poster.chipNeeds', { key }));
  return {
    type: 'mcp',
    name,
    transport: http ? 'HTTP' : 'stdio',
    lines: JSON.stringify({ mcpServers: { [name]: entry } }, null, 2).split('\n'),
    chips,
  };
}

/** A server's configuration with every secret value replaced by a placeholder. */
export function mcpSource(server: ShareableMcpServer): ShareSource {
  let redacted = 0;
  const payload: ShareDraft['payload'] = { v: 1, name: server.name, transport: server.transport };
  if (server.transport === 'http') {
    const url = redactUrl(server.url ?? '');
    payload.url = url.value;
    redacted += url.count;
  } else {
    const args = redactArgs(server.args ?? []);
    payload.command = server.command ?? '';
    payload.args = args.value;
    redacted += args.count;
  }
  if (server.envKeys?.length) payload.env_keys = [...server.envKeys];
  if (server.headerKeys?.length) payload.header_keys = [...server.headerKeys];
  redacted += (server.envKeys?.length ?? 0) + (server.headerKeys?.length ?? 0);
  if (server.tools.length)
    payload.tools = server.tools.map((tool) => ({
      name: tool.name,
      description: cutText(tool.description ?? '', 120),
    }));
  const disclosure = [t('share:disclosure.mcpRedacted', { count: redacted })];
  if (server.envKeys?.length || server.headerKeys?.length) disclosure.push(t('share:disclosure.mcpKeys'));
  return {
    kind: 'mcp',
    confirm: true,
    draft: { kind: 'mcp', title: server.name, summary: server.transport === 'http' ? 'HTTP' : 'stdio', payload },
    body: mcpBody(payload),
    disclosure,
  };
}

// --- achievements and invitations -----------------------------------------------------------

export interface AchievementStats {
  periodLabel: string;
  level: { level: number; name: string; progress: number };
  creditsUsed: number;
  activeDays: number;
  longestStreak: number;
  modelsTried: number;
  calls?: number;
  currentStreak: number;
  badges: readonly { label: string }[];
  topModels: readonly string[];
}

function achievementBody(payload: Obj): AchievementBody {
  const level = isObj(payload.level) ? payload.level : {};
  const lv = { level: num(level.level), name: text(level.name), progress: num(level.progress) };
  return {
    type: 'achievement',
    level: lv,
    caption: t('share:poster.levelCaption', { level: lv.level, name: lv.name }),
    metrics: list(payload.metrics)
      .filter(isObj)
      .map((m) => ({
        label: text(m.label),
        value: text(m.value),
        ...(typeof m.unit === 'string' ? { unit: m.unit } : {}),
      })),
    badges: list(payload.badges)
      .filter(isObj)
      .map((b) => text(b.label))
      .slice(0, 6),
    models: texts(payload.top_models).slice(0, 3),
    modelsLabel: t('share:poster.modelsLabel'),
  };
}

export function achievementSource(stats: AchievementStats, format: (n: number) => string): ShareSource {
  const metrics: AchievementMetric[] = [
    { label: t('share:metric.credits'), value: format(stats.creditsUsed) },
    { label: t('share:metric.activeDays'), value: format(stats.activeDays) },
    { label: t('share:metric.longestStreak'), value: format(stats.longestStreak) },
    { label: t('share:metric.modelsTried'), value: format(stats.modelsTried) },
  ];
  if (stats.calls) metrics.push({ label: t('share:metric.calls'), value: format(stats.calls) });
  if (stats.currentStreak > 0)
    metrics.push({ label: t('share:metric.currentStreak'), value: format(stats.currentStreak) });
  const headline = t('share:summary.achievement', { level: stats.level.level, days: stats.activeDays });
  const payload: ShareDraft['payload'] = {
    v: 1,
    headline,
    period_label: stats.periodLabel,
    level: { ...stats.level },
    metrics: metrics.slice(0, 6),
    badges: stats.badges.slice(0, 8).map((b) => ({ label: b.label })),
    top_models: stats.topModels.slice(0, 5),
  };
  return {
    kind: 'achievement',
    confirm: false,
    draft: { kind: 'achievement', title: headline, summary: stats.periodLabel, payload },
    body: achievementBody(payload),
    disclosure: [],
  };
}

const PERKS = ['local', 'safe', 'skills', 'auto'] as const;
const EXAMPLES = ['code', 'files', 'system', 'schedule'] as const;

export function invitePerks(): InvitePerk[] {
  return PERKS.map((key) => ({ key, title: t(`share:perk.${key}.title`), desc: t(`share:perk.${key}.desc`) }));
}

export function inviteExamples(): string[] {
  return EXAMPLES.map((key) => t(`share:poster.inviteExamples.${key}`));
}

function inviteBody(payload: Obj): InviteBody {
  const message = text(payload.message).trim();
  if (message) return { type: 'invite', quote: message, perks: invitePerks() };
  return { type: 'invite', label: t('share:poster.inviteLabel'), examples: inviteExamples(), perks: invitePerks() };
}

export function inviteSource(message?: string): ShareSource {
  const payload: ShareDraft['payload'] = { v: 1, ...(message?.trim() ? { message: message.trim() } : {}) };
  return {
    kind: 'invite',
    confirm: false,
    draft: { kind: 'invite', title: t('share:kind.invite'), summary: message?.trim() ?? '', payload },
    body: inviteBody(payload),
    disclosure: [],
  };
}

// --- stored shared items --------------------------------------------------------------------

export interface StoredSharedItem {
  kind: string;
  title?: string;
  summary?: string;
  payload?: unknown;
}

const BODIES: Record<ShareKind, (payload: Obj) => PosterBody> = {
  conversation: conversationBody,
  skill: skillBody,
  mcp: mcpBody,
  achievement: achievementBody,
  invite: inviteBody,
  board: boardBody,
};

/** A stored shared item as a source again: for re-sharing and the shared-item page. */
export function sourceFromShared(item: StoredSharedItem): ShareSource {
  if (!Object.hasOwn(BODIES, item.kind)) throw new Error(`Unknown kind of shared item: "${item.kind}"`);
  const kind = item.kind as ShareKind;
  const payload: ShareDraft['payload'] = { ...(isObj(item.payload) ? item.payload : {}), v: 1 };
  return {
    kind,
    confirm: false,
    draft: { kind, title: text(item.title), summary: text(item.summary), payload },
    body: BODIES[kind](payload),
    disclosure: [],
  };
}

/** An account shown on a poster: "al***" for "alice@example.com", "a***" for "ab@…". */
export function maskAccount(account: string): string {
  const name = account.split('@')[0] ?? '';
  const chars = Array.from(name);
  return (chars.length <= 2 ? chars.slice(0, 1) : chars.slice(0, 2)).join('') + '***';
}
