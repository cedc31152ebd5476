/**
 * GitHub's pages read as text: files from the raw-content host, folders and repositories from the
 * data GitHub embeds in its pages, issues, releases and searches from the REST API, diffs as
 * downloads. A road that cannot answer gives nothing, so the next reader is tried.
 */
import { callNative } from '../host/callNative';
import { errorText } from './client';
import { hasNativeHost } from '../host/nativeHost';
import { fetchUrlText, fetchWebPage } from './fetch';
import { parseGithubUrl, type GithubTarget } from './githubUrl';
import { htmlToText } from './htmlToText';
import { GITHUB_HOSTS } from './settings';

export type GithubVia =
  | 'github-raw'
  | 'github-embedded'
  | 'github-embedded+api'
  | 'github-api'
  | 'github-html'
  | 'github-diff'
  | 'github-search'
  | 'github-404';

export type GithubAnswer =
  | { ok: true; title: string; text: string; finalUrl: string; via: GithubVia }
  | { ok: false; title: ''; text: ''; finalUrl: string; via: GithubVia; error: string };

type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

const web = (path: string) => `https://${GITHUB_HOSTS.web}/${path}`;
const enc = (path: string) => path.split('/').map(encodeURIComponent).join('/');
const day = (value: unknown) => (typeof value === 'string' ? value.slice(0, 10) : '');

function ok(title: string, text: string, finalUrl: string, via: GithubVia): GithubAnswer {
  return { ok: true, title, text, finalUrl, via };
}

function fail(error: string, finalUrl: string, via: GithubVia): GithubAnswer {
  return { ok: false, title: '', text: '', finalUrl, via, error };
}

// ---- fetches ----------------------------------------------------------------------------------

interface Fetched {
  status: number;
  body: string;
  error?: string;
}

async function fetchPage(url: string): Promise<Fetched> {
  try {
    const answer = await fetchWebPage(url, false);
    return { status: answer.status, body: answer.body };
  } catch (error) {
    const text = errorText(error);
    return { status: Number(/HTTP (\d{3})/.exec(text)?.[1] ?? 0), body: '', error: text };
  }
}

async function apiRaw(path: string, accept?: string): Promise<{ status: number; body: string }> {
  const answer = await callNative<{ status: number; body: string }>('github_api_get', {
    path,
    ...(accept ? { accept } : {}),
  });
  return { status: answer.status, body: answer.body ?? '' };
}

async function apiJson(path: string): Promise<Json> {
  const { status, body } = await apiRaw(path);
  if (status !== 200) throw new Error(`GitHub API HTTP ${status}: ${body.slice(0, 160)}`);
  return JSON.parse(body) as Json;
}

async function apiTry(path: string): Promise<Json | undefined> {
  try {
    return await apiJson(path);
  } catch {
    return undefined;
  }
}

// ---- embedded page data -----------------------------------------------------------------------

function embeddedPayload(html: string): Json | undefined {
  let text: string | undefined;
  if (typeof DOMParser !== 'undefined') {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    text =
      doc.querySelector('script[type="application/json"][data-target="react-app.embeddedData"]')?.textContent ??
      undefined;
  } else {
    text = /<script[^>]*data-target="react-app\.embeddedData"[^>]*>([\s\S]*?)<\/script>/.exec(html)?.[1];
  }
  if (!text) return undefined;
  try {
    const data = JSON.parse(text) as Json;
    return data && typeof data.payload === 'object' ? (data.payload as Json) : undefined;
  } catch {
    return undefined;
  }
}

interface TreeItem {
  name: string;
  contentType: string;
}

interface EmbeddedTree {
  items: TreeItem[];
  ref?: string;
  path: string;
  about?: Json;
}

function embeddedTree(payload: Json | undefined): EmbeddedTree | undefined {
  const route = payload?.codeViewTreeRoute ?? payload?.codeViewRepoRoute;
  const items = route?.tree?.items;
  if (!Array.isArray(items)) return undefined;
  return {
    items: items.filter((i): i is TreeItem => i && typeof i.name === 'string'),
    ...(typeof route.refInfo?.name === 'string' ? { ref: route.refInfo.name as string } : {}),
    path: typeof route.path === 'string' ? route.path : '',
    about: route.sidebarAbout ?? payload?.sidebarAbout,
  };
}

function embeddedLines(payload: Json | undefined): string[] | undefined {
  const lines = payload?.['codeViewBlobLayoutRoute.StyledBlob']?.rawLines;
  return Array.isArray(lines) ? lines.map(String) : undefined;
}

function embeddedRef(payload: Json | undefined): string | undefined {
  const route = payload?.codeViewTreeRoute ?? payload?.codeViewRepoRoute;
  return typeof route?.refInfo?.name === 'string' ? route.refInfo.name : undefined;
}

// ---- shared pieces ----------------------------------------------------------------------------

function lineCount(content: string): number {
  if (content === '') return 0;
  return content.replace(/\n$/, '').split('\n').length;
}

function fileAnswer(
  owner: string,
  repo: string,
  path: string,
  ref: string | undefined,
  content: string,
  finalUrl: string,
  via: GithubVia,
): GithubAnswer {
  const head = `# ${owner}/${repo} · ${path}${ref ? ` @ ${ref}` : ''} (${lineCount(content)} lines)`;
  return ok(`${owner}/${repo} · ${path}`, `${head}\n\n${content}`, finalUrl, via);
}

function listing(items: TreeItem[]): string {
  const byName = (a: TreeItem, b: TreeItem) => a.name.localeCompare(b.name);
  const folders = items.filter((i) => i.contentType === 'directory').sort(byName);
  const files = items.filter((i) => i.contentType !== 'directory').sort(byName);
  return [...folders.map((i) => `${i.name}/`), ...files.map((i) => i.name)].join('\n');
}

function openFileHint(owner: string, repo: string, ref: string, path: string): string {
  const file = path ? `${path}/<name>` : '<name>';
  return `\n\nOpen a file as ${web(`${owner}/${repo}/blob/${ref}/${file}`)}. To explore the whole codebase, use repo_clone.`;
}

async function readmeSection(owner: string, repo: string, ref: string, dir: string, items: TreeItem[]) {
  const readme = items
    .filter((i) => i.contentType !== 'directory')
    .sort((a, b) => a.name.localeCompare(b.name))
    .find((i) => /^readme(\.|$)/i.test(i.name));
  if (!readme) return '';
  const path = dir ? `${dir}/${readme.name}` : readme.name;
  const page = await fetchPage(`https://${GITHUB_HOSTS.raw}/${enc(owner)}/${enc(repo)}/${enc(ref)}/${enc(path)}`);
  return page.status === 200 && page.body ? `\n\n## ${path}\n\n${page.body}` : '';
}

// ---- the missing-path answer ------------------------------------------------------------------

function editDistance(a: string, b: string): number {
  let previous = Array.from({ length: b.length + 1 }, (_, i) => i);
  for (let i = 1; i <= a.length; i++) {
    const current = [i];
    for (let j = 1; j <= b.length; j++) {
      current[j] = Math.min(previous[j]! + 1, current[j - 1]! + 1, previous[j - 1]! + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    previous = current;
  }
  return previous[b.length]!;
}

/** The files of a listing-service answer, folders walked. */
function listedFiles(entries: unknown, prefix = ''): string[] {
  if (!Array.isArray(entries)) return [];
  const out: string[] = [];
  for (const entry of entries as Json[]) {
    if (!entry || typeof entry.name !== 'string') continue;
    const path = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.type === 'directory') out.push(...listedFiles(entry.files, path));
    else out.push(path);
  }
  return out;
}

async function repositoryFiles(owner: string, repo: string, ref: string): Promise<string[]> {
  const tree = await apiTry(`/repos/${enc(owner)}/${enc(repo)}/git/trees/${encodeURIComponent(ref)}?recursive=1`);
  if (tree && Array.isArray(tree.tree)) {
    return (tree.tree as Json[]).filter((e) => e.type === 'blob' && typeof e.path === 'string').map((e) => e.path);
  }
  try {
    const text = await fetchUrlText(`${GITHUB_HOSTS.listing}/${enc(owner)}/${enc(repo)}@${encodeURIComponent(ref)}`, {
      timeoutMs: 15_000,
    });
    return listedFiles((JSON.parse(text) as Json).files);
  } catch {
    return [];
  }
}

async function defaultBranch(owner: string, repo: string): Promise<string | undefined> {
  const record = await apiTry(`/repos/${enc(owner)}/${enc(repo)}`);
  if (typeof record?.default_branch === 'string') return record.default_branch;
  const page = await fetchPage(web(`${owner}/${repo}`));
  return page.status === 200 ? embeddedRef(embeddedPayload(page.body)) : undefined;
}

export function closestPaths(files: readonly string[], wanted: string, keep = 5): string[] {
  const wantedName = (wanted.split('/').pop() ?? '').toLowerCase();
  const lower = wanted.toLowerCase();
  return files
    .map((path, index) => ({
      path,
      index,
      same: (path.split('/').pop() ?? '').toLowerCase() === wantedName ? 0 : 1,
      distance: editDistance(path.toLowerCase(), lower),
    }))
    .sort((a, b) => a.same - b.same || a.distance - b.distance || a.index - b.index)
    .slice(0, keep)
    .map((row) => row.path);
}

async function missingPath(owner: string, repo: string, ref: string, path: string, url: string) {
  let files = await repositoryFiles(owner, repo, ref);
  let used = ref;
  let note = '';
  if (files.length === 0) {
    const main = await defaultBranch(owner, repo);
    if (main && main !== ref) {
      note = `Branch "${ref}" does not exist; the default branch is "${main}". `;
      used = main;
      files = await repositoryFiles(owner, repo, main);
    }
  }
  const tail = files.length
    ? `Closest existing paths (@${used}) — pick one of these instead of guessing:\n` +
      closestPaths(files, path)
        .map((p) => `- ${web(`${owner}/${repo}/blob/${used}/${p}`)}`)
        .join('\n')
    : 'The repository files could not be listed; open the repository page to see what exists.';
  return fail(`HTTP 404: ${path} does not exist in ${owner}/${repo}@${ref}. ${note}${tail}`, url, 'github-404');
}

// ---- roads ------------------------------------------------------------------------------------

async function readBlob(owner: string, repo: string, refPath: string[], url: string) {
  for (let k = 1; k <= Math.min(3, refPath.length - 1); k++) {
    const ref = refPath.slice(0, k).join('/');
    const path = refPath.slice(k).join('/');
    const rawUrl = `https://${GITHUB_HOSTS.raw}/${enc(owner)}/${enc(repo)}/${encodeURIComponent(ref)}/${enc(path)}`;
    const page = await fetchPage(rawUrl);
    if (page.status === 200 && page.body) return fileAnswer(owner, repo, path, ref, page.body, rawUrl, 'github-raw');
    if (page.error?.includes('not text content')) {
      return fail(`${path} is a binary file; download it with run_shell if you need it.`, rawUrl, 'github-raw');
    }
  }
  const page = await fetchPage(url);
  const lines = embeddedLines(embeddedPayload(page.body));
  if (page.status === 200 && lines) {
    return fileAnswer(owner, repo, refPath.join('/'), undefined, lines.join('\n'), url, 'github-embedded');
  }
  if (page.status === 404) return missingPath(owner, repo, refPath[0]!, refPath.slice(1).join('/'), url);
  return undefined;
}

async function readRaw(owner: string, repo: string, refPath: string[], url: string) {
  const page = await fetchPage(url);
  if (page.status === 200 && page.body) return ok('', page.body, url, 'github-raw');
  if (page.status === 404) return missingPath(owner, repo, refPath[0]!, refPath.slice(1).join('/'), url);
  return undefined;
}

async function readTree(owner: string, repo: string, refPath: string[], url: string) {
  const page = await fetchPage(url);
  const tree = page.status === 200 ? embeddedTree(embeddedPayload(page.body)) : undefined;
  if (tree) {
    const ref = tree.ref ?? refPath[0]!;
    const path = tree.path || refPath.slice(1).join('/');
    const text =
      `# ${owner}/${repo} · ${path || '/'} @ ${ref}\n\n${listing(tree.items)}` +
      openFileHint(owner, repo, ref, path) +
      (await readmeSection(owner, repo, ref, path, tree.items));
    return ok(`${owner}/${repo}/${path}`, text, url, 'github-embedded');
  }
  if (page.status === 404) return missingPath(owner, repo, refPath[0]!, refPath.slice(1).join('/'), url);
  return undefined;
}

function topicNames(topics: unknown): string[] {
  if (!Array.isArray(topics)) return [];
  return topics
    .map((t: unknown) => (typeof t === 'string' ? t : (t as Json)?.name))
    .filter((t): t is string => typeof t === 'string');
}

async function readRepo(owner: string, repo: string, url: string) {
  const page = await fetchPage(url);
  const tree = page.status === 200 ? embeddedTree(embeddedPayload(page.body)) : undefined;
  if (!tree) {
    if (page.status === 404)
      return fail(`HTTP 404: ${owner}/${repo} not found (or it is private).`, url, 'github-embedded');
    return undefined;
  }
  const ref = tree.ref ?? 'HEAD';
  const record = await apiTry(`/repos/${enc(owner)}/${enc(repo)}`);
  const lines = [`# ${owner}/${repo}`];
  const about = tree.about ?? {};
  if (typeof about.description === 'string' && about.description) lines.push(about.description);
  const website = about.website ?? about.websiteUrl;
  if (typeof website === 'string' && website) lines.push(`Website: ${website}`);
  const topics = topicNames(about.topics);
  if (topics.length) lines.push(`Topics: ${topics.join(', ')}`);
  lines.push(`Default branch: ${ref}`);
  if (record) {
    lines.push(
      `Stars: ${record.stargazers_count} · Forks: ${record.forks_count} · Open issues: ${record.open_issues_count} · ` +
        `Language: ${record.language || '-'} · License: ${record.license?.spdx_id || '-'} · Last push: ${day(record.pushed_at)}` +
        (record.archived ? ' · ARCHIVED' : ''),
    );
  }
  const text =
    `${lines.join('\n')}\n\n## Top-level files\n${listing(tree.items)}` +
    openFileHint(owner, repo, ref, '') +
    (await readmeSection(owner, repo, ref, '', tree.items));
  return ok(`${owner}/${repo}`, text, url, record ? 'github-embedded+api' : 'github-embedded');
}

async function readDiff(url: string): Promise<GithubAnswer | undefined> {
  try {
    const text = await fetchUrlText(url, { timeoutMs: 30_000, maxBytes: 10 * 1024 * 1024 });
    return ok('', text, url, 'github-diff');
  } catch {
    return undefined;
  }
}

async function readIssue(owner: string, repo: string, number: number, pull: boolean, url: string) {
  const base = `/repos/${enc(owner)}/${enc(repo)}`;
  try {
    const issue = await apiJson(`${base}/issues/${number}`);
    const comments: Json[] =
      Number(issue.comments) > 0 ? ((await apiJson(`${base}/issues/${number}/comments?per_page=50`)) as Json[]) : [];
    const merge: string[] = [];
    if (pull) {
      const pr = await apiJson(`${base}/pulls/${number}`);
      merge.push(
        `Merge: ${pr.head?.label} → ${pr.base?.label} · ${pr.merged ? 'merged' : pr.state} · ${pr.changed_files} files, +${pr.additions} −${pr.deletions}`,
        `Diff: ${web(`${owner}/${repo}/pull/${number}.diff`)}`,
      );
    }
    const labels = Array.isArray(issue.labels)
      ? (issue.labels as Json[]).map((l) => (typeof l === 'string' ? l : l?.name)).filter(Boolean)
      : [];
    const state = issue.state_reason ? `${issue.state}/${issue.state_reason}` : issue.state;
    const parts = [
      `# ${issue.title} (#${number}, ${state})`,
      `${owner}/${repo} · by ${issue.user?.login} · ${day(issue.created_at)} · labels: ${labels.join(', ') || '-'} · ${issue.comments ?? 0} comments`,
      ...merge,
      '',
      issue.body || '(no description)',
    ];
    for (const comment of Array.isArray(comments) ? comments : []) {
      parts.push('---', `**${comment.user?.login}** · ${day(comment.created_at)}`, '', comment.body ?? '');
    }
    return ok(`${issue.title} · ${owner}/${repo}#${number}`, parts.join('\n'), url, 'github-api');
  } catch {
    const page = await fetchPage(url);
    if (page.status !== 200 || typeof DOMParser === 'undefined') return undefined;
    const doc = new DOMParser().parseFromString(page.body, 'text/html');
    const cells = Array.from(doc.querySelectorAll('td[class^="d-block comment-body"]'))
      .map((cell) => htmlToText(cell.innerHTML, url).text)
      .filter((text) => text);
    return cells.length ? ok('', cells.join('\n\n---\n\n'), url, 'github-html') : undefined;
  }
}

async function readReleases(owner: string, repo: string, tag: string, url: string) {
  const base = `/repos/${enc(owner)}/${enc(repo)}/releases`;
  const list = tag ? [await apiTry(`${base}/tags/${enc(tag)}`)] : await apiTry(`${base}?per_page=10`);
  if (!Array.isArray(list) || list.some((r) => !r)) return undefined;
  const sections = (list as Json[]).map(
    (r) =>
      `## ${r.name || r.tag_name} (${r.tag_name}) · ${day(r.published_at)}${r.prerelease ? ' · prerelease' : ''}\n\n${r.body ?? ''}`,
  );
  return ok(`${owner}/${repo} releases`, [`# ${owner}/${repo} releases`, ...sections].join('\n\n'), url, 'github-api');
}

async function readUser(owner: string, url: string) {
  const repos = await apiTry(`/users/${enc(owner)}/repos?sort=pushed&per_page=30`);
  if (!Array.isArray(repos)) return undefined;
  const lines = (repos as Json[]).map(
    (r) =>
      `- ${r.full_name} ★${r.stargazers_count} · ${r.language || '-'} · ${day(r.pushed_at)} — ${r.description ?? ''}`,
  );
  return ok(owner, [`# ${owner} — repositories (recently pushed)`, ...lines].join('\n'), url, 'github-api');
}

const SEARCH_PATHS: Record<string, string> = {
  code: '/search/code',
  issues: '/search/issues',
  pullrequests: '/search/issues',
  commits: '/search/commits',
  users: '/search/users',
};

function searchLine(type: string, item: Json): string {
  const link = `\n  ${item.html_url ?? ''}`;
  switch (type) {
    case 'issues':
    case 'pullrequests': {
      const repo = String(item.repository_url ?? '')
        .split('/')
        .slice(-2)
        .join('/');
      return `- [${item.state}] ${item.title} (${repo}#${item.number}) · ${item.comments} comments · ${day(item.updated_at)}${link}`;
    }
    case 'code': {
      const fragments = Array.isArray(item.text_matches)
        ? (item.text_matches as Json[]).map((m) => String(m.fragment ?? '').trim()).filter(Boolean)
        : [];
      const shown = fragments.length ? `\n${fragments.join('\n…\n').replace(/^/gm, '    ')}` : '';
      return `- ${item.repository?.full_name} · ${item.path}${link}${shown}`;
    }
    case 'commits':
      return `- ${item.repository?.full_name} ${String(item.sha ?? '').slice(0, 8)} · ${day(item.commit?.author?.date)} — ${String(item.commit?.message ?? '').split('\n')[0]}${link}`;
    case 'users':
      return `- ${item.login} — ${item.html_url ?? ''}`;
    default:
      return `- ${item.full_name} ★${item.stargazers_count} · ${item.language || '-'} · pushed ${day(item.pushed_at)}${item.archived ? ' · archived' : ''} — ${item.description ?? ''}${link}`;
  }
}

export async function searchGithub(query: string, kind: string, url: string): Promise<GithubAnswer> {
  const q = query.trim();
  const type = (kind || 'repositories').toLowerCase();
  if (!q) return fail('Empty GitHub search query.', url, 'github-search');
  let sent = q;
  if (type === 'issues' && !/\bis:(issue|pr)\b/.test(q)) sent += ' is:issue';
  if (type === 'pullrequests' && !/\bis:(issue|pr)\b/.test(q)) sent += ' is:pr';
  const path = SEARCH_PATHS[type] ?? '/search/repositories';
  const answer = await apiRaw(
    `${path}?q=${encodeURIComponent(sent)}&per_page=15`,
    type === 'code' ? 'application/vnd.github.text-match+json' : undefined,
  );
  if (type === 'code' && answer.status === 401) {
    return fail(
      'GitHub code search requires a GitHub login. Tell the user it needs `gh auth login` (GitHub CLI) on this computer; meanwhile use repo_clone and grep the repository, or search repositories / issues instead.',
      url,
      'github-search',
    );
  }
  if (answer.status !== 200) {
    return fail(`GitHub search HTTP ${answer.status}: ${answer.body.slice(0, 200)}`, url, 'github-search');
  }
  const data = JSON.parse(answer.body) as Json;
  const items: Json[] = Array.isArray(data.items) ? data.items : [];
  const shownType = SEARCH_PATHS[type] ? type : 'repositories';
  const text =
    `# GitHub ${shownType} search: ${q} (${data.total_count ?? items.length} total, showing ${items.length})\n\n` +
    items.map((item) => searchLine(shownType, item)).join('\n');
  return ok(`GitHub search: ${q}`, text, url, 'github-search');
}

async function readApi(path: string, url: string): Promise<GithubAnswer> {
  const answer = await apiRaw(path);
  if (answer.status === 200) return ok('', answer.body, url, 'github-api');
  return fail(`GitHub API HTTP ${answer.status}: ${answer.body.slice(0, 200)}`, url, 'github-api');
}

async function readTarget(target: GithubTarget, url: string): Promise<GithubAnswer | undefined> {
  switch (target.kind) {
    case 'blob':
      return readBlob(target.owner, target.repo, target.refPath, url);
    case 'raw':
      return readRaw(target.owner, target.repo, target.refPath, url);
    case 'tree':
      return readTree(target.owner, target.repo, target.refPath, url);
    case 'repo':
      return readRepo(target.owner, target.repo, url);
    case 'issue':
    case 'pull':
      if (target.sub === 'files') return readDiff(web(`${target.owner}/${target.repo}/pull/${target.number}.diff`));
      return readIssue(target.owner, target.repo, target.number, target.kind === 'pull', url);
    case 'commit':
      return readDiff(web(`${target.owner}/${target.repo}/commit/${target.sha}.diff`));
    case 'compare':
      return readDiff(web(`${target.owner}/${target.repo}/compare/${target.range}.diff`));
    case 'releases':
      return readReleases(target.owner, target.repo, target.tag, url);
    case 'user':
      return readUser(target.owner, url);
    case 'issueList': {
      const rest = target.q.replace(/\bis:(issue|pr)\b/g, '');
      const query = `repo:${target.owner}/${target.repo} ${target.section === 'pulls' ? 'is:pr' : 'is:issue'} ${rest}`
        .replace(/\s+/g, ' ')
        .trim();
      return searchGithub(query, target.section === 'pulls' ? 'pullrequests' : 'issues', url);
    }
    case 'search':
      return searchGithub(target.params.q ?? '', target.params.type ?? '', url);
    case 'api':
      return readApi(target.path, url);
  }
}

/** The page as text when the address is a GitHub page this reader knows; nothing otherwise. */
export async function readGithubUrl(url: string): Promise<GithubAnswer | undefined> {
  if (!hasNativeHost()) return undefined;
  const target = parseGithubUrl(url);
  if (!target) return undefined;
  try {
    return await readTarget(target, url);
  } catch {
    return undefined;
  }
}
