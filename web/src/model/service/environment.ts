import { callNative } from '../../core/host/callNative';
import { hasNativeHost } from '../../core/host/nativeHost';
import { getInternals } from '../../core/shell/internals';
import { pageStorage } from '../../core/boot/pageStorage';

/** One deployment of the maker's service. */
export interface ServiceEnvironment {
  id: string;
  /** Translation key of the environment's name. */
  label: string;
  /** The API base URL; every service path is appended to it. */
  base: string;
  /** The service's web site. */
  site: string;
  /** The OpenAI-compatible base of the service's model gateway. */
  openaiBase: string;
}

export const ENV_IDS = ['prod', 'dev', 'local'] as const;
export type ServiceEnvId = (typeof ENV_IDS)[number];

export const API_ENV_KEY = 'quorvik.apiEnv';
export const API_ENV_KEY_DEV_BUILD = 'quorvik.apiEnv.devBuild';

/** What `get_app_urls` answers: the compiled-in service configuration. */
interface AppUrlsRecord {
  envs?: { id?: unknown; base?: unknown; site?: unknown; openaiBase?: unknown }[];
}

function trimSlashes(url: string): string {
  return url.replace(/\/+$/, '');
}

function makeEnv(id: string, base: string, site: string, openaiBase?: string): ServiceEnvironment {
  const cleanBase = trimSlashes(base);
  return {
    id,
    label: `auth:env.${id}`,
    base: cleanBase,
    site: trimSlashes(site),
    openaiBase: openaiBase ? trimSlashes(openaiBase) : `${cleanBase}/v1`,
  };
}

// Until the native record arrives (and always in a plain browser) the page's own origin serves
// the service under "/api", as the web build is deployed behind the service's own site.
function pageOrigin(): string {
  return typeof location !== 'undefined' && /^https?:$/.test(location.protocol) ? location.origin : '';
}

function fallbackEnvironments(): ServiceEnvironment[] {
  const origin = pageOrigin();
  return [
    makeEnv('prod', `${origin}/api`, origin),
    makeEnv('dev', `${origin}/api`, origin),
    makeEnv('local', `${origin}/api`, origin),
  ];
}

/**
 * The native record, read once per shell the page runs in (keyed by the shell's injected object):
 * the environments once read, or the read in flight.
 */
const readByShell = new WeakMap<
  object,
  { environments?: ServiceEnvironment[]; loading?: Promise<ServiceEnvironment[]> }
>();
const unnamedShell = {};

function nativeRead() {
  const shell = getInternals() ?? unnamedShell;
  const read = readByShell.get(shell) ?? {};
  readByShell.set(shell, read);
  return read;
}

function parseRecord(record: AppUrlsRecord): ServiceEnvironment[] {
  const out: ServiceEnvironment[] = [];
  for (const entry of record.envs ?? []) {
    if (typeof entry?.id !== 'string' || typeof entry.base !== 'string' || !entry.base) continue;
    const site = typeof entry.site === 'string' && entry.site ? entry.site : entry.base;
    out.push(makeEnv(entry.id, entry.base, site, typeof entry.openaiBase === 'string' ? entry.openaiBase : undefined));
  }
  return out;
}

/** Reads the service configuration from the native half once; a failure keeps the fallbacks. */
export function loadServiceEnvironments(): Promise<ServiceEnvironment[]> {
  if (!hasNativeHost()) return Promise.resolve(fallbackEnvironments());
  const read = nativeRead();
  if (read.environments) return Promise.resolve(read.environments);
  read.loading ??= callNative<AppUrlsRecord>('get_app_urls')
    .then((record) => {
      const parsed = parseRecord(record ?? {});
      read.environments = parsed.length ? parsed : fallbackEnvironments();
      return read.environments;
    })
    .catch(() => fallbackEnvironments())
    .finally(() => {
      delete read.loading;
    });
  return read.loading;
}

function isDevBuild(): boolean {
  return Boolean(import.meta.env?.DEV);
}

function storedEnvId(app: boolean): string | null {
  try {
    // A development build of the application keeps its choice apart from the web build's.
    return pageStorage.storage.getItem(app ? API_ENV_KEY_DEV_BUILD : API_ENV_KEY) ?? null;
  } catch {
    return null;
  }
}

/**
 * The environment in force: the packaged application always talks to production; otherwise the
 * stored id when it names a known environment, else production.
 */
export function selectServiceEnvironment(options: { app?: boolean } = {}): ServiceEnvId {
  if (options.app && !isDevBuild()) return 'prod';
  const stored = storedEnvId(Boolean(options.app));
  return (ENV_IDS as readonly string[]).includes(stored ?? '') ? (stored as ServiceEnvId) : 'prod';
}

/** The current environment (synchronous; the fallbacks until the native record was read). */
export function currentEnvironment(): ServiceEnvironment {
  const native = hasNativeHost();
  const list = (native ? nativeRead().environments : undefined) ?? fallbackEnvironments();
  const id = selectServiceEnvironment({ app: native });
  return list.find((env) => env.id === id) ?? list[0] ?? makeEnv('prod', '/api', '');
}

/** Where the skill import reads public repositories and packages: origins without a trailing "/". */
export interface SkillImportHosts {
  /** The GitHub REST API. */
  githubApi: string;
  /** GitHub's raw-file host. */
  githubRaw: string;
  /** The npm registry. */
  npmRegistry: string;
  /** The package API of the CDN mirror of GitHub repositories and npm packages. */
  mirrorApi: string;
  /** The file host of that mirror. */
  mirrorFiles: string;
}

/** The public hosts the app's skill imports read. */
export const PUBLIC_SKILL_IMPORT_HOSTS: SkillImportHosts = {
  githubApi: 'https://api.github.com',
  githubRaw: 'https://raw.githubusercontent.com',
  npmRegistry: 'https://registry.npmjs.org',
  mirrorApi: 'https://data.jsdelivr.com',
  mirrorFiles: 'https://cdn.jsdelivr.net',
};
