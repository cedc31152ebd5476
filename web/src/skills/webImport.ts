/**
 * Finding skills in what a user typed (a GitHub repository or folder, an npm package, a link to a
 * SKILL.md, a local folder) and installing one of them into the skills root.
 */
import {
  importSkillDir,
  listSkillIds,
  scanSkillDir,
  trashSkillDir,
  writeSkillBytes,
  writeSkillFile,
} from '../core/bridge/bridge';
import { parseNativeError } from '../core/host/nativeError';
import { t } from '../core/i18n/i18n';
import { fetchUrlBytes } from '../core/webread/fetch';
import type { SkillImportHosts } from '../model/service/environment';
import { isBundledSkillId, isRetiredSkillId } from './catalog';
import { skillFolderName, skillIdFromName } from './names';
import { parseSkillMd, SkillError, skillError } from './skillMd';
import type { InstalledSkill, SkillsStore } from './store';

export type SkillSource =
  | { kind: 'local'; raw: string; label: string; path: string }
  | { kind: 'archive'; raw: string; label: string; path?: string; url?: string }
  | { kind: 'github'; raw: string; label: string; owner: string; repo: string; ref?: string; subPath?: string }
  | { kind: 'npm'; raw: string; label: string; pkg: string; version?: string }
  | { kind: 'url'; raw: string; label: string; url: string }
  | { kind: 'git'; raw: string; label: string; url: string }
  | { kind: 'search'; raw: string; label: string };

export interface SkillCandidate {
  id: string;
  title: string;
  description: string;
  whenToUse?: string;
  rel: string;
  manual: string;
  files: string[];
  skipped: string[];
  bytes: number;
  dir?: string;
}

export interface SkillDiscovery {
  source: SkillSource;
  candidates: SkillCandidate[];
  errors: { rel: string; message: string }[];
  note?: string;
  noteText?: { key: string; params: Record<string, string | number> };
}

export interface SkillInstallResult {
  pkg: InstalledSkill;
  files: string[];
  skipped: string[];
}

const MAX_FILES = 400;
const MAX_FILE_BYTES = 8 * 1024 * 1024;
const MAX_TOTAL_BYTES = 32 * 1024 * 1024;
const MAX_DEPTH = 4;
const MAX_FOLDERS = 64;
const PARALLEL = 4;
const DOWNLOAD_LIMIT = 8 * 1024 * 1024;
const DOWNLOAD_TIMEOUT_MS = 20_000;
const PARSE_FAILED = 'the SKILL.md frontmatter could not be parsed';

const ARCHIVE = /\.(zip|tar\.gz|tgz|tar)$/i;
const NAME_PART = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;
const NPM_PART = /^[a-z0-9._-]+$/;
const TEXT_EXTENSIONS = new Set(
  (
    'md mdx markdown txt text json jsonc yaml yml toml ini cfg conf py pyi js mjs cjs ts tsx jsx sh bash zsh fish ps1 ' +
    'bat cmd rb go rs java kt c h cpp hpp cs php lua pl r swift css scss less html htm xml svg csv tsv sql graphql ' +
    'proto env gitignore editorconfig lock tmpl template patch diff license srt vtt'
  ).split(' '),
);

/**
 * Where skills are downloaded from and how downloads are tried again: the waits before the
 * second and third attempt (three at most).
 */
export interface SkillDownloads {
  hosts: SkillImportHosts;
  retryDelays: readonly number[];
}

type Fetching = SkillDownloads & { signal?: AbortSignal };

// ---- what the text names ---------------------------------------------------------------------

function githubSource(raw: string, path: string): SkillSource | null {
  const parts = path.split('/').filter(Boolean);
  if (parts.length < 2) return null;
  const owner = parts[0]!;
  const repo = parts[1]!.replace(/\.git$/i, '');
  if (!NAME_PART.test(owner) || !NAME_PART.test(repo)) return null;
  let ref: string | undefined;
  let folder = parts.slice(2);
  if (folder[0] === 'tree' || folder[0] === 'blob') {
    ref = folder[1];
    folder = folder.slice(2);
    if (folder.length && folder[folder.length - 1]!.toLowerCase() === 'skill.md') folder = folder.slice(0, -1);
  }
  const subPath = folder.length ? folder.join('/') : undefined;
  const label = `github:${owner}/${repo}${ref ? `@${ref}` : ''}${subPath ? `/${subPath}` : ''}`;
  return { kind: 'github', raw, label, owner, repo, ...(ref ? { ref } : {}), ...(subPath ? { subPath } : {}) };
}

function npmSource(raw: string, spec: string): SkillSource {
  const at = spec.lastIndexOf('@');
  const pkg = at > 0 ? spec.slice(0, at) : spec;
  const version = at > 0 ? spec.slice(at + 1) : '';
  return { kind: 'npm', raw, label: `npm:${pkg}${version ? `@${version}` : ''}`, pkg, ...(version ? { version } : {}) };
}

function local(raw: string, path: string): SkillSource {
  return ARCHIVE.test(path) ? { kind: 'archive', raw, label: path, path } : { kind: 'local', raw, label: path, path };
}

function fromLink(raw: string, text: string): SkillSource {
  const search: SkillSource = { kind: 'search', raw, label: raw };
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return search;
  }
  const host = url.hostname.toLowerCase();
  const path = decodeURIComponent(url.pathname);
  if (host === 'github.com' || host === 'www.github.com') return githubSource(raw, path) ?? search;
  if (host === 'raw.githubusercontent.com') {
    const parts = path.split('/').filter(Boolean);
    if (parts.length >= 4 && parts[parts.length - 1]!.toLowerCase() === 'skill.md') {
      const folder = parts.slice(3, -1).join('/');
      const found = githubSource(raw, `${parts[0]}/${parts[1]}/tree/${parts[2]}/${folder}`);
      if (found) return found;
    }
    return { kind: 'url', raw, label: text, url: text };
  }
  if (host === 'www.npmjs.com' || host === 'npmjs.com') {
    const match = /\/package\/((?:@[^/]+\/)?[^/]+)(?:\/v\/([^/]+))?/.exec(path);
    if (match) return npmSource(raw, match[2] ? `${match[1]}@${match[2]}` : match[1]!);
  }
  if (ARCHIVE.test(path)) return { kind: 'archive', raw, label: text, url: text };
  if (/\.mdx?$/i.test(path)) return { kind: 'url', raw, label: text, url: text };
  if (/\.git$/i.test(path)) return { kind: 'git', raw, label: text, url: text };
  return search;
}

export function parseSkillSource(input: string): SkillSource {
  const raw = input;
  const text = input.trim();
  const search: SkillSource = { kind: 'search', raw, label: text };
  if (!text) return search;
  if (/^file:\/\//i.test(text)) {
    let path = text.slice(7).replace(/^localhost(?=\/)/i, '');
    try {
      path = decodeURIComponent(path);
    } catch {
      // Kept as written.
    }
    return local(raw, path);
  }
  if (/^(~|\.|\/|\\\\|[A-Za-z]:[\\/])/.test(text)) return local(raw, text);
  const prefix = /^(github|gh|npm|git):(.*)$/i.exec(text);
  if (prefix) {
    const kind = prefix[1]!.toLowerCase();
    const rest = prefix[2]!.trim();
    if (kind === 'npm') return npmSource(raw, rest);
    if (kind === 'git' && rest.startsWith('//')) return { kind: 'git', raw, label: text, url: text };
    return githubSource(raw, rest) ?? search;
  }
  const ssh = /^(?:ssh:\/\/)?git@([^:/]+)[:/](.+?)$/.exec(text);
  if (ssh) {
    if (/^(www\.)?github\.com$/i.test(ssh[1]!)) return githubSource(raw, ssh[2]!.replace(/\.git$/i, '')) ?? search;
    return { kind: 'git', raw, label: text, url: text };
  }
  if (/^https?:\/\//i.test(text)) return fromLink(raw, text);
  if (/\s/.test(text)) return search;
  if (ARCHIVE.test(text)) return { kind: 'archive', raw, label: text, path: text };
  const parts = text.split('/');
  if (parts.length >= 2) {
    if (text.startsWith('@')) {
      const [scope, name] = text.slice(1).split('@')[0]!.split('/');
      return parts.length === 2 && NPM_PART.test(scope ?? '') && NPM_PART.test(name ?? '')
        ? npmSource(raw, text)
        : search;
    }
    if (parts.every((part) => NAME_PART.test(part))) return githubSource(raw, text) ?? search;
  }
  return search;
}

export function isInstallableSource(source: SkillSource): boolean {
  return source.kind === 'local' || source.kind === 'github' || source.kind === 'npm' || source.kind === 'url';
}

// ---- downloads -------------------------------------------------------------------------------

function checkSignal(signal?: AbortSignal): void {
  if (signal?.aborted) throw skillError('cancelled');
}

function wait(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (ms <= 0) return resolve();
    const timer = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(timer);
      reject(skillError('cancelled'));
    });
  });
}

/** Three attempts at most; an answer below 500 other than 429 is not asked again. */
async function fetchWithRetry(url: string, fetching: Fetching): Promise<Uint8Array> {
  let status: number | null = null;
  let reason = '';
  const { retryDelays, signal } = fetching;
  for (let attempt = 0; attempt <= retryDelays.length; attempt += 1) {
    checkSignal(signal);
    if (attempt > 0) await wait(retryDelays[attempt - 1]!, signal);
    try {
      return await fetchUrlBytes(url, { maxBytes: DOWNLOAD_LIMIT, timeoutMs: DOWNLOAD_TIMEOUT_MS });
    } catch (error) {
      checkSignal(signal);
      reason = parseNativeError(error).message.trim();
      const match = /^HTTP (\d{3})/.exec(reason);
      status = match ? Number(match[1]) : null;
      if (status !== null && status < 500 && status !== 429) break;
    }
  }
  if (status === 404) throw skillError('notFound', { url });
  if (status === 403 || status === 429) throw skillError('rateLimited', { status, url });
  if (status === null) throw skillError('unreachable', { reason: reason || 'network error', url });
  throw skillError('httpFailed', { status, url });
}

async function fetchText(url: string, fetching: Fetching): Promise<string> {
  return new TextDecoder('utf-8').decode(await fetchWithRetry(url, fetching));
}

async function fetchJson(url: string, fetching: Fetching): Promise<unknown> {
  return JSON.parse(await fetchText(url, fetching)) as unknown;
}

const encodePath = (path: string) => path.split('/').map(encodeURIComponent).join('/');

// ---- listing a repository or a package -----------------------------------------------------

interface RemoteFile {
  path: string;
  size: number;
}

interface Listing {
  files: RemoteFile[];
  fileUrl(path: string): string;
}

function flattenMirror(entries: unknown, prefix = '', out: RemoteFile[] = []): RemoteFile[] {
  if (!Array.isArray(entries)) return out;
  for (const entry of entries as { type?: string; name?: string; size?: number; files?: unknown }[]) {
    if (typeof entry?.name !== 'string') continue;
    const path = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.type === 'directory') flattenMirror(entry.files, path, out);
    else out.push({ path, size: typeof entry.size === 'number' ? entry.size : 0 });
  }
  return out;
}

async function mirrorFiles(kind: 'gh' | 'npm', packageRef: string, fetching: Fetching): Promise<RemoteFile[]> {
  const answer = (await fetchJson(`${fetching.hosts.mirrorApi}/v1/packages/${kind}/${packageRef}`, fetching)) as {
    files?: unknown;
  } | null;
  const files = flattenMirror(answer?.files);
  if (!files.length) throw skillError('mirrorEmpty');
  return files;
}

async function listGithubSource(
  source: Extract<SkillSource, { kind: 'github' }>,
  fetching: Fetching,
): Promise<Listing & { ref: string }> {
  const { hosts } = fetching;
  const repoPath = `${encodeURIComponent(source.owner)}/${encodeURIComponent(source.repo)}`;
  let ref = source.ref ?? '';
  if (!ref) {
    try {
      const info = (await fetchJson(`${hosts.githubApi}/repos/${repoPath}`, fetching)) as { default_branch?: unknown };
      ref = typeof info?.default_branch === 'string' ? info.default_branch : '';
    } catch (error) {
      if (error instanceof SkillError && error.code === 'cancelled') throw error;
    }
    ref ||= 'main';
  }
  let files: RemoteFile[] | null = null;
  let apiFailure: unknown = null;
  try {
    const tree = (await fetchJson(
      `${hosts.githubApi}/repos/${repoPath}/git/trees/${encodeURIComponent(ref)}?recursive=1`,
      fetching,
    )) as { tree?: { type?: string; path?: string; size?: number }[]; truncated?: boolean };
    if (Array.isArray(tree?.tree) && !tree.truncated) {
      files = tree.tree
        .filter((e) => e?.type === 'blob' && typeof e.path === 'string')
        .map((e) => ({ path: e.path!, size: typeof e.size === 'number' ? e.size : 0 }));
    } else {
      apiFailure = skillError('treeTruncated', { repo: `${source.owner}/${source.repo}` });
    }
  } catch (error) {
    if (error instanceof SkillError && error.code === 'cancelled') throw error;
    apiFailure = error;
  }
  if (!files) {
    try {
      files = await mirrorFiles('gh', `${source.owner}/${source.repo}@${ref}`, fetching);
    } catch (error) {
      if (error instanceof SkillError && error.code === 'cancelled') throw error;
      throw apiFailure;
    }
  }
  return {
    ref,
    files,
    fileUrl: (path) => `${hosts.githubRaw}/${repoPath}/${encodePath(ref)}/${encodePath(path)}`,
  };
}

async function listNpmSource(source: Extract<SkillSource, { kind: 'npm' }>, fetching: Fetching): Promise<Listing> {
  const { hosts } = fetching;
  let version = source.version ?? '';
  if (!version) {
    const latest = (await fetchJson(`${hosts.npmRegistry}/${encodePath(source.pkg)}/latest`, fetching)) as {
      version?: unknown;
    } | null;
    version = typeof latest?.version === 'string' ? latest.version : '';
    if (!version) throw skillError('npmNoVersion', { pkg: source.pkg });
  }
  const files = await mirrorFiles('npm', `${source.pkg}@${version}`, fetching);
  return { files, fileUrl: (path) => `${hosts.mirrorFiles}/npm/${source.pkg}@${version}/${encodePath(path)}` };
}

function listRemote(source: SkillSource, fetching: Fetching): Promise<Listing> {
  if (source.kind === 'github') return listGithubSource(source, fetching);
  if (source.kind === 'npm') return listNpmSource(source, fetching);
  throw skillError('unsupportedSource', { kind: source.kind, source: source.raw });
}

// ---- discovery -------------------------------------------------------------------------------

async function inBatches<T, R>(items: T[], run: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = [];
  for (let i = 0; i < items.length; i += PARALLEL) {
    out.push(...(await Promise.all(items.slice(i, i + PARALLEL).map(run))));
  }
  return out;
}

function toCandidate(
  manual: string,
  fallbackName: string,
  rest: Pick<SkillCandidate, 'rel' | 'files' | 'skipped' | 'bytes' | 'dir'>,
): SkillCandidate {
  const { frontmatter } = parseSkillMd(manual, { fallbackName });
  return {
    id: frontmatter.name,
    title: frontmatter.title || frontmatter.name,
    description: frontmatter.description ?? '',
    ...(frontmatter.whenToUse ? { whenToUse: frontmatter.whenToUse } : {}),
    manual,
    ...rest,
  };
}

const lastName = (path: string) => path.split('/').filter(Boolean).pop() ?? '';

/** The files of one skill folder within the import limits, and what was left out. */
function collectFolder(all: RemoteFile[], rel: string) {
  const files: string[] = [];
  const skipped: string[] = [];
  let bytes = 0;
  for (const file of all) {
    if (rel && !file.path.startsWith(`${rel}/`)) continue;
    const inner = rel ? file.path.slice(rel.length + 1) : file.path;
    if (inner.split('/').length > MAX_DEPTH) skipped.push(`${inner} (nested too deep)`);
    else if (file.size > MAX_FILE_BYTES) {
      skipped.push(`${inner} (${Math.round(file.size / 1024)}KB, over the per-file limit)`);
    } else if (files.length + 1 > MAX_FILES || bytes + file.size > MAX_TOTAL_BYTES) {
      skipped.push(`${inner} (import size limit reached)`);
    } else {
      files.push(inner);
      bytes += file.size;
    }
  }
  return { files, skipped, bytes };
}

function skillFolders(files: RemoteFile[], subPath?: string): string[] {
  const folders = new Set<string>();
  for (const file of files) {
    const parts = file.path.split('/');
    if (parts[parts.length - 1]!.toLowerCase() !== 'skill.md') continue;
    const folder = parts.slice(0, -1).join('/');
    if (subPath && folder !== subPath && !folder.startsWith(`${subPath}/`)) continue;
    folders.add(folder);
  }
  return [...folders].sort().slice(0, MAX_FOLDERS);
}

function manualPathIn(files: string[]): string | undefined {
  return files.find((f) => f.toLowerCase() === 'skill.md');
}

async function discoverRemote(source: Extract<SkillSource, { kind: 'github' | 'npm' }>, fetching: Fetching) {
  const listing = await listRemote(source, fetching);
  const candidates: SkillCandidate[] = [];
  const errors: { rel: string; message: string }[] = [];
  const found = await inBatches(
    skillFolders(listing.files, source.kind === 'github' ? source.subPath : undefined),
    async (rel) => {
      const { files, skipped, bytes } = collectFolder(listing.files, rel);
      const manualName = manualPathIn(files) ?? 'SKILL.md';
      let manual: string;
      try {
        manual = await fetchText(listing.fileUrl(rel ? `${rel}/${manualName}` : manualName), fetching);
      } catch (error) {
        if (error instanceof SkillError && error.code === 'cancelled') throw error;
        return { rel, message: error instanceof Error ? error.message : String(error) };
      }
      const fallback = lastName(rel) || (source.kind === 'github' ? source.repo : lastName(source.pkg));
      try {
        return toCandidate(manual, fallback, { rel, files, skipped, bytes });
      } catch {
        return { rel, message: PARSE_FAILED };
      }
    },
  );
  for (const item of found) {
    if ('id' in item) candidates.push(item);
    else errors.push(item);
  }
  const subPath = source.kind === 'github' ? source.subPath : undefined;
  const fallbackNote = subPath
    ? { key: 'skills:note.noSkillMdUnder', params: { label: source.label } }
    : { key: 'skills:note.noSkillMd', params: {} };
  return { candidates, errors, fallbackNote };
}

async function discoverLocal(source: Extract<SkillSource, { kind: 'local' }>) {
  const candidates: SkillCandidate[] = [];
  const errors: { rel: string; message: string }[] = [];
  for (const entry of await scanSkillDir(source.path)) {
    try {
      candidates.push(
        toCandidate(entry.manual, lastName(entry.dir), {
          rel: entry.rel,
          files: entry.files,
          skipped: entry.skipped,
          bytes: entry.bytes,
          dir: entry.dir,
        }),
      );
    } catch {
      errors.push({ rel: entry.rel || '.', message: PARSE_FAILED });
    }
  }
  return { candidates, errors, fallbackNote: { key: 'skills:note.noSkillDirs', params: {} } };
}

async function discoverUrl(source: Extract<SkillSource, { kind: 'url' }>, fetching: Fetching) {
  const manual = await fetchText(source.url, fetching);
  const candidates: SkillCandidate[] = [];
  try {
    const fallback = lastName(new URL(source.url).pathname).replace(/\.mdx?$/i, '') || 'skill';
    candidates.push(toCandidate(manual, fallback, { rel: '', files: ['SKILL.md'], skipped: [], bytes: manual.length }));
  } catch {
    // Not a manual: the default note says so.
  }
  return { candidates, errors: [], fallbackNote: { key: 'skills:note.notSkillMdUrl', params: {} } };
}

/** The skills a source offers; while this device controls another one, that device reads the source. */
export async function discoverSkills(skills: SkillsStore, text: string, options: Fetching): Promise<SkillDiscovery> {
  const remote = skills.backend();
  if (remote) return (await remote.op('discoverSkills', [text])) as SkillDiscovery;
  checkSignal(options.signal);
  const source = parseSkillSource(text);
  let found: Awaited<ReturnType<typeof discoverLocal>>;
  if (source.kind === 'local') found = await discoverLocal(source);
  else if (source.kind === 'url') found = await discoverUrl(source, options);
  else if (source.kind === 'github' || source.kind === 'npm') found = await discoverRemote(source, options);
  else throw skillError('unsupportedSource', { kind: source.kind, source: source.raw });
  const { candidates, errors } = found;
  let noteText: SkillDiscovery['noteText'];
  if (errors.length && candidates.length) {
    noteText = {
      key: 'skills:note.partialUnread',
      params: { count: errors.length, rel: errors[0]!.rel || '(root)', message: errors[0]!.message },
    };
  } else if (errors.length) {
    noteText = { key: 'skills:note.allUnread', params: { count: errors.length, message: errors[0]!.message } };
  } else if (!candidates.length) noteText = found.fallbackNote;
  const discovery: SkillDiscovery = { source, candidates, errors };
  if (noteText) {
    discovery.noteText = noteText;
    discovery.note = t(noteText.key, { ...noteText.params, lng: 'en-US' });
  }
  return discovery;
}

// ---- install ---------------------------------------------------------------------------------

function isTextFile(path: string): boolean {
  const name = lastName(path);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return true;
  return TEXT_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

function installId(candidate: SkillCandidate, id?: string): string {
  const chosen = skillFolderName(skillIdFromName(id?.trim() || candidate.id));
  if (!chosen) throw skillError('emptyId');
  if (isBundledSkillId(chosen)) throw skillError('bundledId', { id: chosen });
  if (isRetiredSkillId(chosen)) throw skillError('removedId', { id: chosen });
  return chosen;
}

/**
 * Installs a found skill. An installed skill of the same id is replaced only with `replace` (after the
 * person confirmed it): the old folder then goes to the skills trash. Without it the install stops
 * with the "exists" error before anything is written.
 */
export async function installSkillCandidate(
  skills: SkillsStore,
  discovery: SkillDiscovery,
  candidate: SkillCandidate,
  options: Fetching & { id?: string; replace?: boolean },
): Promise<SkillInstallResult> {
  const remote = skills.backend();
  if (remote) {
    const answer = (await remote.op('installSkillCandidate', [
      discovery,
      candidate,
      { ...(options.id ? { id: options.id } : {}), ...(options.replace ? { replace: true } : {}) },
    ])) as SkillInstallResult;
    await skills.reload();
    return answer;
  }
  const { signal } = options;
  checkSignal(signal);
  const id = installId(candidate, options.id);
  const exists = (await listSkillIds()).includes(id);
  if (exists && !options.replace) throw skillError('exists', { id });
  const source = discovery.source;
  if (source.kind === 'local') {
    if (!candidate.dir) throw skillError('unsupportedSource', { kind: source.kind, source: source.raw });
    const result = await importSkillDir(candidate.dir, id, exists);
    const pkg = await skills.finishInstall(id);
    return { pkg, files: result.files, skipped: [...candidate.skipped, ...result.skipped] };
  }
  if (source.kind !== 'url' && source.kind !== 'github' && source.kind !== 'npm') {
    throw skillError('unsupportedSource', { kind: source.kind, source: source.raw });
  }
  const listing = source.kind === 'url' ? null : await listRemote(source, options);
  checkSignal(signal);
  if (exists) await trashSkillDir(id);
  const files: string[] = [];
  const skipped = [...candidate.skipped];
  if (!listing) {
    await writeSkillFile(id, 'SKILL.md', candidate.manual);
    files.push('SKILL.md');
  } else {
    const outcomes = await inBatches(candidate.files, async (file) => {
      const from = candidate.rel ? `${candidate.rel}/${file}` : file;
      try {
        const bytes = await fetchWithRetry(listing.fileUrl(from), options);
        if (isTextFile(file)) await writeSkillFile(id, file, new TextDecoder('utf-8').decode(bytes));
        else await writeSkillBytes(id, file, bytes);
        return { file };
      } catch (error) {
        if (error instanceof SkillError && error.code === 'cancelled') throw error;
        return { file, error: error instanceof Error ? error.message : parseNativeError(error).message };
      }
    });
    for (const outcome of outcomes) {
      if (outcome.error === undefined) files.push(outcome.file);
      else skipped.push(`${outcome.file} (${outcome.error})`);
    }
    if (!files.some((f) => f.toLowerCase() === 'skill.md')) {
      await writeSkillFile(id, 'SKILL.md', candidate.manual);
      files.unshift('SKILL.md');
    }
  }
  const pkg = await skills.finishInstall(id);
  return { pkg, files, skipped };
}
