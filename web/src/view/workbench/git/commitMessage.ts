/**
 * A commit message written by the user's model: the working tree's changes as context (secrets
 * masked before anything leaves the device), one chat request, and the reply cleaned of fences,
 * quotes and reasoning.
 */
import { parseGitStatus, type GitStatusEntry } from '../../../core/git/gitStatus';
import { localBridge } from '../../../core/bridge/bridge';
import { maskSecrets } from '../../../core/secretMask';
import { i18n } from '../../../core/i18n/i18n';
import type { ModelRequest, ModelResponse } from '../../../model/types';
import { splitThinking } from '../../../model/thinkBlocks';
import { looksBinary } from '../../../preview/fileKinds';
import type { ActiveComputer } from '../../../core/computer/activeComputer';
import { gitExec, STATUS_ARGS } from '../../files/git';

export const CONTEXT_PATCH_MAX = 48_000;
export const CONTEXT_NEW_FILES_BUDGET = 12_000;
export const CONTEXT_NEW_FILE_BYTES = 8_000;
export const CONTEXT_NEW_FILES_MAX = 20;
export const CONTEXT_RECENT_SUBJECTS = 10;
export const CONTEXT_GIT_TIMEOUT_MS = 15_000;

export interface CommitContext {
  text: string;
  fileCount: number;
}

function abortError(): Error {
  const error = new Error('aborted');
  error.name = 'AbortError';
  return error;
}

function checkSignal(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}

async function gitText(computer: ActiveComputer, root: string, args: string[], signal?: AbortSignal): Promise<string> {
  checkSignal(signal);
  try {
    const result = await gitExec(computer, root, args, CONTEXT_GIT_TIMEOUT_MS);
    return result.exitCode === 0 ? result.stdout : '';
  } catch {
    return '';
  }
}

function section(tag: string, content: string): string {
  return `<${tag}>\n${content}\n</${tag}>`;
}

function entryLine(entry: GitStatusEntry): string {
  const path = entry.origPath ? `${entry.origPath} -> ${entry.path}` : entry.path;
  return `${entry.index}${entry.worktree} ${path}`;
}

/** Cuts a long patch, saying how many characters were left out. */
export function cutPatch(patch: string): string {
  if (patch.length <= CONTEXT_PATCH_MAX) return patch;
  const omitted = patch.length - CONTEXT_PATCH_MAX;
  return `${patch.slice(0, CONTEXT_PATCH_MAX)}\n… (patch truncated, ${omitted} more characters omitted)`;
}

async function newFilesBlock(root: string, entries: GitStatusEntry[], signal?: AbortSignal): Promise<string> {
  let budget = CONTEXT_NEW_FILES_BUDGET;
  const items: string[] = [];
  for (const entry of entries.filter((e) => e.kind === 'untracked').slice(0, CONTEXT_NEW_FILES_MAX)) {
    if (budget <= 0) break;
    checkSignal(signal);
    let text: string;
    try {
      // Git runs on this computer only, so the repository it listed is one of this computer's.
      const answer = await localBridge.workspaceReadText(root, entry.path, CONTEXT_NEW_FILE_BYTES);
      text = typeof answer === 'string' ? answer : String((answer as { text?: unknown }).text ?? '');
    } catch {
      continue;
    }
    if (!text.trim() || looksBinary(text)) continue;
    if (text.length > budget) text = `${text.slice(0, budget)}\n… (truncated)`;
    budget -= Math.min(text.length, budget);
    items.push(`<file path=${JSON.stringify(entry.path)}>\n${text}\n</file>`);
  }
  return items.length ? `<new_files>\n${items.join('\n')}\n</new_files>` : '';
}

/**
 * What the model is told about the working tree. The whole text passes the secret mask: a new
 * `.env` or key file would otherwise travel to the provider as it stands.
 */
export async function buildCommitContext(
  computer: ActiveComputer,
  root: string,
  signal?: AbortSignal,
): Promise<CommitContext> {
  const [status, stat, patch, log] = await Promise.all([
    gitText(computer, root, [...STATUS_ARGS], signal),
    gitText(computer, root, ['diff', '--stat', 'HEAD'], signal),
    gitText(computer, root, ['diff', 'HEAD'], signal),
    gitText(computer, root, ['log', '-n', String(CONTEXT_RECENT_SUBJECTS), '--pretty=format:%s'], signal),
  ]);
  const entries = parseGitStatus(status).entries;
  if (entries.length === 0) return { text: '', fileCount: 0 };
  const newFiles = await newFilesBlock(root, entries, signal);
  const sections: string[] = [];
  if (log.trim()) sections.push(section('recent_commits', log.trim()));
  sections.push(section('changed_files', entries.map(entryLine).join('\n')));
  if (stat.trim()) sections.push(section('diffstat', stat.trim()));
  if (patch) sections.push(section('diff', cutPatch(patch)));
  if (newFiles) sections.push(newFiles);
  return { text: maskSecrets(sections.join('\n\n')).text, fileCount: entries.length };
}

export const COMMIT_SYSTEM_PROMPT = [
  'You write git commit messages for a developer who is about to commit their working tree.',
  'Reply with the commit message ONLY: no markdown fences, no surrounding quotes, no preamble, no explanation.',
  'Format: one subject line under 72 characters in the imperative mood. Add a blank line and a short body',
  'only when the change is large enough that the subject alone would hide something important.',
  'Describe what the change accomplishes and why, not which files were touched.',
  'Match the language and the conventions (e.g. Conventional Commits prefixes) of the recent commit subjects shown.',
  'If no recent commits are shown, write in English.',
].join('\n');

const HINT_LEAD =
  'The developer already started writing this; treat it as a hint about what matters, not as text to polish:';

/** The user message: the context, and the developer's own draft as a hint. */
export function commitUserMessage(context: string, hint?: string): string {
  if (!hint?.trim()) return context;
  return `${context}\n\n${HINT_LEAD}\n<hint>\n${maskSecrets(hint.trim()).text}\n</hint>`;
}

/** Drops reasoning, a whole-text fence, a single line's quotes, trailing blanks and extra blank lines. */
export function cleanCommitMessage(raw: string): string {
  let text = raw.includes('<think>') ? splitThinking(raw).answer : raw;
  text = text.trim();
  const fenced = /^```[^\n]*\n([\s\S]*?)\n?```$/.exec(text);
  if (fenced) text = fenced[1]!.trim();
  if (!text.includes('\n') && text.length >= 2) {
    const first = text[0]!;
    if ((first === '"' || first === "'" || first === '`') && text.endsWith(first)) text = text.slice(1, -1).trim();
  }
  text = text
    .split('\n')
    .map((line) => line.trimEnd())
    .join('\n');
  return text.replace(/\n{3,}/g, '\n\n').trim();
}

/** What the field shows while the reply streams: no reasoning, no fence lines. */
export function streamingPreview(raw: string): string {
  let text = raw.includes('<think>') ? splitThinking(raw).answer : raw;
  text = text.replace(/^\s*```[^\n]*\n?/, '');
  return text.replace(/\n?```\s*$/, '');
}

/** The model road of the app: the user's selected model and a sender (handed down by the composition root). */
export interface CommitModel {
  /** The selected model and the key of the user's group, or undefined without a selection. */
  choose(): Promise<{ model: string; apiKey: string } | undefined>;
  send(request: ModelRequest): Promise<ModelResponse>;
}

export interface GenerateOptions {
  /** The computer whose repository `root` is. */
  computer: ActiveComputer;
  root: string;
  hint?: string;
  signal?: AbortSignal;
  onDelta?: (preview: string) => void;
  onThinking?: () => void;
}

const t = (key: string) => i18n.t(key);

export async function generateCommitMessage(commitModel: CommitModel, options: GenerateOptions): Promise<string> {
  const { computer, root, hint, signal, onDelta, onThinking } = options;
  const context = await buildCommitContext(computer, root, signal);
  if (!context.text) throw new Error(t('shell:codex.git.generateEmpty'));
  const choice = await commitModel.choose();
  if (!choice) throw new Error(t('shell:codex.git.generateNoModel'));
  checkSignal(signal);
  let streamed = '';
  let thought = false;
  const streaming = !!(onDelta || onThinking);
  const request: ModelRequest = {
    transport: 'openai',
    apiKey: choice.apiKey,
    model: choice.model,
    messages: [
      { role: 'system', content: COMMIT_SYSTEM_PROMPT },
      { role: 'user', content: commitUserMessage(context.text, hint) },
    ],
    temperature: 0.2,
    ...(signal ? { signal } : {}),
    ...(streaming
      ? {
          onDelta: (delta) => {
            if ('reasoning' in delta) {
              if (!thought) onThinking?.();
              thought = true;
            } else if ('text' in delta) {
              streamed += delta.text;
              onDelta?.(streamingPreview(streamed));
            }
          },
        }
      : {}),
  };
  const response = await commitModel.send(request);
  const message = cleanCommitMessage(response.content || streamed);
  if (message) return message;
  throw new Error(
    t(response.finish_reason === 'length' ? 'shell:codex.git.generateTruncated' : 'shell:codex.git.generateEmptyReply'),
  );
}
