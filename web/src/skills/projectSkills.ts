/**
 * Skills that travel with a repository: `SKILL.md` folders under `.quorvik/skills`, `.claude/skills`
 * or `.cursor/skills` of every workspace root, read afresh for each turn. Their per-workspace
 * switches live on this machine, never in the repository.
 *
 * They load without a trust step: a manual is only text for the model, and any script it names
 * runs through the shell tool under the user's approval like every other command.
 */
import type { ComputerBridge } from '../core/bridge/bridge';
import { pageStorage } from '../core/boot/pageStorage';
import { getHost } from '../core/host/nativeHost';
import type { InstalledSkill, SkillInvocation } from './store';
import { parseSkillMd } from './skillMd';

export const PROJECT_SKILL_DIRS = ['.quorvik/skills', '.claude/skills', '.cursor/skills'] as const;

const MAX_ENTRIES = 200;
const MAX_CANDIDATES = 96;
const MAX_MANUAL_BYTES = 32_000;
const MAX_SKILLS = 24;

export interface ProjectSkillScan {
  skills: InstalledSkill[];
  errors: { path: string; message: string }[];
  shadowed: { id: string; root: string; dirPath: string; shadowedBy: string }[];
}

export interface ProjectWorkspace {
  roots: { path: string }[];
}

export const emptyProjectScan = (): ProjectSkillScan => ({ skills: [], errors: [], shadowed: [] });

interface Candidate {
  root: string;
  folder: string;
  name: string;
  rel: string;
}

const trimRoot = (root: string) => root.replace(/\\/g, '/').replace(/\/+$/, '');

/** The reads a scan makes on the computer that holds the workspace. */
export type ProjectSkillFiles = Pick<ComputerBridge, 'workspaceListDir' | 'workspaceReadText'>;

async function listFolders(files: ProjectSkillFiles, root: string, folder: string): Promise<string[]> {
  try {
    const entries = (await files.workspaceListDir(root, folder, MAX_ENTRIES, true)) as {
      name?: unknown;
      isDir?: unknown;
    }[];
    if (!Array.isArray(entries)) return [];
    return entries
      .slice(0, MAX_ENTRIES)
      .filter((e) => e && e.isDir === true && typeof e.name === 'string')
      .map((e) => e.name as string);
  } catch {
    return [];
  }
}

async function readManual(files: ProjectSkillFiles, root: string, rel: string): Promise<string | null> {
  try {
    const text = await files.workspaceReadText(root, rel, MAX_MANUAL_BYTES);
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}

/** The project skills of `workspace`, whose folders `files` reads (the bridge of the computer that holds them). */
export async function scanProjectSkills(
  workspace: ProjectWorkspace | null | undefined,
  files: ProjectSkillFiles,
): Promise<ProjectSkillScan> {
  const roots = (workspace?.roots ?? []).map((r) => r.path).filter(Boolean);
  const scan = emptyProjectScan();
  if (!roots.length) return scan;
  const multiRoot = roots.length > 1;

  const listings = await Promise.all(
    roots.flatMap((root) =>
      PROJECT_SKILL_DIRS.map(async (folder) =>
        (await listFolders(files, root, folder)).map((name) => ({
          root,
          folder,
          name,
          rel: `${folder}/${name}/SKILL.md`,
        })),
      ),
    ),
  );
  const candidates: Candidate[] = listings.flat().slice(0, MAX_CANDIDATES);
  const manuals = await Promise.all(candidates.map((c) => readManual(files, c.root, c.rel)));

  const owners = new Map<string, string>();
  for (let i = 0; i < candidates.length && scan.skills.length < MAX_SKILLS; i += 1) {
    const candidate = candidates[i]!;
    const text = manuals[i];
    if (!text || !text.trim()) continue;
    let parsed;
    try {
      parsed = parseSkillMd(text, { fallbackName: candidate.name });
    } catch (error) {
      scan.errors.push({
        path: multiRoot ? `${candidate.root}/${candidate.rel}` : candidate.rel,
        message: error instanceof Error ? error.message : String(error),
      });
      continue;
    }
    const id = parsed.frontmatter.name;
    const dirPath = `${candidate.folder}/${candidate.name}`;
    const owner = owners.get(id);
    if (owner) {
      scan.shadowed.push({ id, root: candidate.root, dirPath, shadowedBy: owner });
      continue;
    }
    owners.set(id, `${candidate.root}/${dirPath}`);
    scan.skills.push({
      id,
      frontmatter: parsed.frontmatter,
      body: parsed.body,
      origin: 'project',
      installedAt: 0,
      enabled: true,
      manualOnly: parsed.frontmatter.disableModelInvocation === true,
      dirPath,
      projectRoot: candidate.root,
      manualPath: `${trimRoot(candidate.root)}/${candidate.rel}`,
    });
  }
  return scan;
}

/** The installed skills, then the project skills whose id none of them has. */
export function mergeProjectSkills(installed: InstalledSkill[], project: InstalledSkill[]): InstalledSkill[] {
  const taken = new Set(installed.map((s) => s.id));
  return [...installed, ...project.filter((s) => !taken.has(s.id))];
}

// ---- per-workspace switches ------------------------------------------------------------------

/** The controlled device's switches, while this device controls another one. */
export interface ProjectSkillPrefsBackend {
  disabled(): Promise<string[]>;
  invocation(): Promise<Record<string, string>>;
  setEnabled(key: string, id: string, on: boolean): Promise<void>;
  setInvocation(key: string, id: string, mode: SkillInvocation): Promise<void>;
}

/** Where the two values are kept on this machine. */
export interface ProjectSkillPrefsFile {
  read(): Promise<{ disabled?: unknown; invocation?: unknown }>;
  write(values: { disabled: string[]; invocation: Record<string, SkillInvocation> }): Promise<void>;
}

const FILE = 'project-skills.json';
const DISABLED_KEY = 'quorvik.project-skills-disabled';
const INVOCATION_KEY = 'quorvik.project-skills-invocation';

/** This machine's "project-skills.json" (the page's local storage on the web). */
export function hostProjectSkillPrefsFile(): ProjectSkillPrefsFile {
  return {
    async read() {
      const host = getHost();
      if (host.kind !== 'web') {
        const doc = await host.kv.load(FILE, { autoSave: false });
        return { disabled: await doc.get('disabled'), invocation: await doc.get('invocation') };
      }
      const storage = pageStorage.storage;
      const parse = (key: string) => {
        const text = storage?.getItem(key);
        return text ? (JSON.parse(text) as unknown) : undefined;
      };
      return { disabled: parse(DISABLED_KEY), invocation: parse(INVOCATION_KEY) };
    },
    async write(values) {
      const host = getHost();
      if (host.kind !== 'web') {
        const doc = await host.kv.load(FILE, { autoSave: false });
        await doc.set('disabled', values.disabled);
        await doc.set('invocation', values.invocation);
        await doc.save();
        return;
      }
      pageStorage.storage.setItem(DISABLED_KEY, JSON.stringify(values.disabled));
      pageStorage.storage.setItem(INVOCATION_KEY, JSON.stringify(values.invocation));
    },
  };
}

/**
 * The per-workspace switches of project skills, keyed "<workspace id>:<skill id>". Built once by
 * the composition root; while this device controls another one, that device's switches stand in
 * (`setBackend`).
 */
export class ProjectSkillPrefs {
  private remote: ProjectSkillPrefsBackend | null = null;
  private disabledKeys = new Set<string>();
  private modes = new Map<string, SkillInvocation>();
  private loaded = false;
  private loading: Promise<void> | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly file: ProjectSkillPrefsFile) {}

  private accept(values: { disabled?: unknown; invocation?: unknown }): void {
    this.disabledKeys = new Set(
      Array.isArray(values.disabled) ? values.disabled.filter((v): v is string => typeof v === 'string') : [],
    );
    this.modes = new Map();
    if (values.invocation && typeof values.invocation === 'object') {
      for (const [key, mode] of Object.entries(values.invocation as Record<string, unknown>)) {
        if (mode === 'auto' || mode === 'manual') this.modes.set(key, mode);
      }
    }
  }

  private callListeners(): void {
    for (const listener of [...this.listeners]) listener();
  }

  async load(): Promise<void> {
    if (this.loaded) return;
    if (!this.loading) {
      const remote = this.remote;
      this.loading = (async () => {
        try {
          this.accept(
            remote
              ? { disabled: await remote.disabled(), invocation: await remote.invocation() }
              : await this.file.read(),
          );
        } catch {
          this.accept({});
        }
        this.loaded = true;
        this.callListeners();
      })().finally(() => {
        this.loading = null;
      });
    }
    await this.loading;
  }

  private reload(): Promise<void> {
    this.loaded = false;
    return this.load();
  }

  disabled(): string[] {
    return [...this.disabledKeys].sort();
  }

  invocation(): Record<string, SkillInvocation> {
    return Object.fromEntries(this.modes);
  }

  private async persist(): Promise<void> {
    try {
      await this.file.write({ disabled: this.disabled(), invocation: this.invocation() });
    } catch {
      // The switch holds for this run; the next change writes the file again.
    }
    this.callListeners();
  }

  async setEnabled(key: string, id: string, on: boolean): Promise<void> {
    if (this.remote) {
      await this.remote.setEnabled(key, id, on);
      return this.reload();
    }
    await this.load();
    if (on) this.disabledKeys.delete(`${key}:${id}`);
    else this.disabledKeys.add(`${key}:${id}`);
    await this.persist();
  }

  async setInvocation(key: string, id: string, mode: SkillInvocation): Promise<void> {
    if (this.remote) {
      await this.remote.setInvocation(key, id, mode);
      return this.reload();
    }
    await this.load();
    this.modes.set(`${key}:${id}`, mode);
    await this.persist();
  }

  /** The skills with the workspace's switches applied; an empty key changes nothing. */
  apply(key: string, skills: InstalledSkill[]): InstalledSkill[] {
    if (!key) return skills;
    return skills.map((skill) => {
      const entry = `${key}:${skill.id}`;
      const mode = this.modes.get(entry);
      return {
        ...skill,
        enabled: skill.enabled && !this.disabledKeys.has(entry),
        manualOnly: mode ? mode === 'manual' : skill.frontmatter.disableModelInvocation === true,
      };
    });
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Puts the controlled device's switches in place (or this machine's back); they are read again on next use. */
  setBackend(next: ProjectSkillPrefsBackend | null): void {
    this.remote = next;
    this.loaded = false;
    this.loading = null;
    this.disabledKeys = new Set();
    this.modes = new Map();
  }
}
