/** Which GitHub page an address names. */
import { GITHUB_HOSTS } from './settings';

export type GithubTarget =
  | { kind: 'raw'; owner: string; repo: string; refPath: string[] }
  | { kind: 'api'; path: string }
  | { kind: 'search'; params: Record<string, string> }
  | { kind: 'user'; owner: string }
  | { kind: 'repo'; owner: string; repo: string }
  | { kind: 'blob' | 'tree'; owner: string; repo: string; refPath: string[] }
  | { kind: 'issue' | 'pull'; owner: string; repo: string; number: number; sub: string }
  | { kind: 'issueList'; owner: string; repo: string; section: 'issues' | 'pulls'; q: string }
  | { kind: 'commit'; owner: string; repo: string; sha: string }
  | { kind: 'compare'; owner: string; repo: string; range: string }
  | { kind: 'releases'; owner: string; repo: string; tag: string };

const RESERVED = new Set([
  'settings',
  'marketplace',
  'explore',
  'topics',
  'trending',
  'collections',
  'sponsors',
  'orgs',
  'notifications',
  'login',
  'features',
  'about',
  'pricing',
  'enterprise',
  'apps',
  'codespaces',
  'security',
]);

function segmentsOf(pathname: string): string[] | undefined {
  try {
    return pathname
      .split('/')
      .filter((s) => s !== '')
      .map((s) => decodeURIComponent(s));
  } catch {
    return undefined;
  }
}

const stripDiff = (text: string) => text.replace(/\.(diff|patch)$/, '');

export function isGithubWebHost(host: string): boolean {
  const h = host.toLowerCase();
  return h === GITHUB_HOSTS.web || h === `www.${GITHUB_HOSTS.web}`;
}

/** Whether the address is on GitHub's web or raw-content host. */
export function isGithubAddress(url: string): boolean {
  try {
    const host = new URL(url).hostname.toLowerCase();
    return isGithubWebHost(host) || host === GITHUB_HOSTS.raw;
  } catch {
    return false;
  }
}

export function parseGithubUrl(url: string): GithubTarget | undefined {
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return undefined;
  }
  const host = parsed.hostname.toLowerCase();
  if (host === GITHUB_HOSTS.api) return { kind: 'api', path: parsed.pathname + parsed.search };
  const segs = segmentsOf(parsed.pathname);
  if (!segs || segs.length === 0) return undefined;
  if (host === GITHUB_HOSTS.raw) {
    if (segs.length < 4) return undefined;
    const refPath = segs.slice(2);
    if (refPath[0] === 'refs' && (refPath[1] === 'heads' || refPath[1] === 'tags')) refPath.splice(0, 2);
    return { kind: 'raw', owner: segs[0]!, repo: segs[1]!, refPath };
  }
  if (!isGithubWebHost(host)) return undefined;
  const [first, second, third, ...rest] = segs as [string, string | undefined, string | undefined, ...string[]];
  if (first === 'search') return { kind: 'search', params: Object.fromEntries(parsed.searchParams) };
  if (RESERVED.has(first)) return undefined;
  if (second === undefined) return { kind: 'user', owner: first };
  const owner = first;
  const repo = second.replace(/\.git$/, '');
  if (third === undefined) return { kind: 'repo', owner, repo };
  switch (third) {
    case 'blob':
    case 'raw':
      return rest.length >= 2 ? { kind: 'blob', owner, repo, refPath: rest } : undefined;
    case 'tree':
      return rest.length >= 1 ? { kind: 'tree', owner, repo, refPath: rest } : undefined;
    case 'issues':
    case 'pull':
    case 'pulls': {
      if (rest.length === 0) {
        if (third === 'pull') return undefined;
        return { kind: 'issueList', owner, repo, section: third, q: parsed.searchParams.get('q') ?? '' };
      }
      if (third === 'pulls' || !/^\d+$/.test(rest[0]!)) return undefined;
      return { kind: third === 'pull' ? 'pull' : 'issue', owner, repo, number: Number(rest[0]), sub: rest[1] ?? '' };
    }
    case 'commit':
      return rest[0] ? { kind: 'commit', owner, repo, sha: stripDiff(rest[0]) } : undefined;
    case 'compare':
      return rest.length ? { kind: 'compare', owner, repo, range: stripDiff(rest.join('/')) } : undefined;
    case 'releases':
      return { kind: 'releases', owner, repo, tag: rest[0] === 'tag' ? rest.slice(1).join('/') : '' };
    default:
      return undefined;
  }
}
