/**
 * The skills installed on this machine: the built-in manuals written to the skills root at every
 * start, and the user's own skill folders; with their on/off switches and invocation modes.
 */
import {
  ensureSkillsRoot,
  listSkillFiles,
  listSkillIds,
  listSkillReferences,
  purgeSkillTrash,
  readSkillFile,
  removeSkillDir,
  trashSkillDir,
  writeSkillFile,
} from '../core/bridge/bridge';
import { hasNativeHost } from '../core/host/nativeHost';
import { pageStorage } from '../core/boot/pageStorage';
import { t } from '../core/i18n/i18n';
import { kvMultiBackend, type MultiDocBackend } from '../model/catalog/docBackend';
import { currentEnvironment } from '../model/service/environment';
import { notifyConfigChange } from '../agent/hooks/hookRuntime';
import { AUTH_PROMPT_APPS, CLICK_ONLY_PREFIXES, WARNING_CATEGORIES } from '../agent/computer/names';
import { BUNDLED_SKILLS, bundledSkill, isBundledSkillId, isRetiredSkillId, RETIRED_SKILL_IDS } from './catalog';
import type { BundledReference, BundledSkill } from './catalog';
import { skillFolderName } from './names';
import { parseSkillMd, renderSkillMd, SkillError, skillError, type SkillFrontmatter } from './skillMd';

export const SKILL_TRASH_KEEP_DAYS = 30;

export type SkillInvocation = 'auto' | 'manual';

export interface SkillReference {
  name: string;
  summary: string;
  body: string;
}

export interface InstalledSkill {
  id: string;
  frontmatter: SkillFrontmatter;
  body: string;
  references?: SkillReference[];
  origin: 'bundled' | 'import' | 'project';
  installedAt: number;
  enabled: boolean;
  manualOnly: boolean;
  dirPath?: string;
  manualPath?: string;
  projectRoot?: string;
}

/** Where the skills live while this device controls another one. */
export interface SkillsBackend {
  list(): Promise<InstalledSkill[]>;
  op(name: string, args: unknown[]): Promise<unknown>;
}

interface StoreState {
  list: InstalledSkill[] | null;
  snapshot: InstalledSkill[];
  disabled: Set<string>;
  invocation: Map<string, SkillInvocation>;
  root: string | null;
  loading: Promise<void> | null;
}

function emptyState(): StoreState {
  return { list: null, snapshot: [], disabled: new Set(), invocation: new Map(), root: null, loading: null };
}

/** Where this machine keeps the skills' switches and invocation modes: "skills.json". */
export function hostSkillPrefs(): MultiDocBackend {
  return kvMultiBackend('skills.json', {
    disabled: 'quorvik.skills-disabled',
    invocation: 'quorvik.skills-invocation',
  });
}

const copy = <T>(value: T): T => structuredClone(value);

// ---- texts of the built-in manuals ---------------------------------------------------------

/** Replaces "{{ui:<ns>:<key>}}" by the interface text, without interpolations or markup. */
export function fillUiTexts(text: string, language?: string): string {
  if (!text.includes('{{ui:')) return text;
  return text.replace(/\{\{ui:([a-z]+):([A-Za-z0-9_.-]+)\}\}/g, (_m, ns: string, key: string) =>
    t(`${ns}:${key}`, language ? { lng: language } : {})
      .replace(/\{\{\s*\+?\s*([^}]*?)\s*\}\}/g, ' $1')
      .replace(/<[^>]*>/g, '')
      .trim(),
  );
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

/** Names of the apps the desktop-control tool never types into or never operates. */
function computerLimitsText(): string {
  const names = (list: readonly string[]) => list.filter((name) => !/\.exe$/i.test(name)).join(', ');
  const credentials = WARNING_CATEGORIES.find((c) => c.category === 'credentials')?.entries ?? [];
  const settings = WARNING_CATEGORIES.find((c) => c.category === 'systemSettings')?.entries ?? [];
  return [
    `- Terminals and code editors are click-only (names starting with: ${names(CLICK_ONLY_PREFIXES)}).`,
    `- Password and authentication prompts are never operated (${names(AUTH_PROMPT_APPS)}).`,
    `- Settings (${names(settings)}) and credential apps (${names(credentials)}) need the user's explicit grant and get a warning.`,
  ].join('\n');
}

/** Fills the service addresses, the desktop-control limits and the interface texts. */
function fillBuiltinText(text: string, language?: string): string {
  let out = text;
  if (out.includes('{{service:')) {
    const env = currentEnvironment();
    out = out
      .replace(/\{\{service:site\}\}/g, env.site || env.base)
      .replace(/\{\{service:openaiBase\}\}/g, env.openaiBase)
      .replace(/\{\{service:apiHost\}\}/g, hostOf(env.openaiBase));
  }
  if (out.includes('{{computer:limits}}')) out = out.replace('{{computer:limits}}', computerLimitsText());
  return fillUiTexts(out, language);
}

export function renderBundledReference(reference: BundledReference, language?: string): BundledReference {
  return {
    name: reference.name,
    summary: fillBuiltinText(reference.summary, language),
    body: fillBuiltinText(reference.body, language),
  };
}

function bundledFrontmatter(skill: BundledSkill): SkillFrontmatter {
  return {
    name: skill.id,
    description: skill.description,
    whenToUse: fillBuiltinText(skill.whenToUse),
    version: '1.0.0',
  };
}

/** The SKILL.md written for a built-in skill, with the index of its references. */
export function renderBundledSkillMd(skill: BundledSkill, language?: string): string {
  const parts = [fillBuiltinText(skill.instructions, language).trim()];
  if (skill.references?.length) {
    parts.push(
      [
        '## Reference material (fetch only what this task needs)',
        'Each item below is a file at `references/<name>.md` next to this SKILL.md — read one with read_file',
        'only when the task needs it. Never guess what is in them, and do not fetch them all up front.',
        ...skill.references.map((ref) => `- **${ref.name}**: ${fillBuiltinText(ref.summary, language)}`),
      ].join('\n'),
    );
  }
  return renderSkillMd(bundledFrontmatter(skill), parts.join('\n\n'));
}

async function inBatches<T, R>(items: T[], size: number, run: (item: T) => Promise<R>): Promise<R[]> {
  const out: R[] = [];
  for (let i = 0; i < items.length; i += size) out.push(...(await Promise.all(items.slice(i, i + size).map(run))));
  return out;
}

function referenceSummary(name: string, body: string): string {
  const line = body.split('\n').find((l) => l.trim());
  return line ? line.trim().slice(0, 120) : name;
}

/** Writes `name` into the skill's folder unless it already holds exactly this text. */
async function writeIfChanged(id: string, name: string, text: string): Promise<void> {
  const folder = skillFolderName(id);
  const current = await readSkillFile(folder, name).catch(() => null);
  if (current === text) return;
  await writeSkillFile(folder, name, text);
}

function notify(detail: string): void {
  notifyConfigChange('skills', detail);
}

export interface SkillsStoreDeps {
  /** Where the switches and invocation modes are kept (`hostSkillPrefs()` on the page). */
  prefs: MultiDocBackend;
}

/**
 * The page's one store of installed skills, built by the composition root. While this device
 * controls another one, the controlled device's skills stand in (`setBackend`).
 */
export class SkillsStore {
  private readonly listeners = new Set<() => void>();
  private remote: SkillsBackend | null = null;
  private state: StoreState = emptyState();

  constructor(private readonly deps: SkillsStoreDeps) {}

  // ---- preferences ---------------------------------------------------------------------------

  private async readPrefs(): Promise<void> {
    const state = this.state;
    state.disabled = new Set();
    state.invocation = new Map();
    try {
      const values = await this.deps.prefs.read(['disabled', 'invocation']);
      if (Array.isArray(values.disabled)) {
        for (const id of values.disabled) if (typeof id === 'string' && id) state.disabled.add(id);
      }
      if (values.invocation && typeof values.invocation === 'object') {
        for (const [id, mode] of Object.entries(values.invocation as Record<string, unknown>)) {
          if (id && (mode === 'auto' || mode === 'manual')) state.invocation.set(id, mode);
        }
      }
    } catch {
      // Unreadable preferences count as none.
    }
    if (!hasNativeHost()) pageStorage.storage.removeItem('quorvik.installed-skills');
  }

  private async savePrefs(): Promise<void> {
    try {
      await this.deps.prefs.write({
        disabled: [...this.state.disabled].sort(),
        invocation: Object.fromEntries(this.state.invocation),
      });
    } catch {
      // A failed save keeps the in-memory switches; the next change writes them again.
    }
  }

  // ---- entries -------------------------------------------------------------------------------

  private manualPathOf(id: string): string | undefined {
    const root = this.state.root;
    if (!root) return undefined;
    return `${root.replace(/\\/g, '/').replace(/\/+$/, '')}/${skillFolderName(id)}/SKILL.md`;
  }

  private withManualPath(entry: InstalledSkill): InstalledSkill {
    const path = this.manualPathOf(entry.id);
    if (path) entry.manualPath = path;
    return entry;
  }

  private bundledEntry(skill: BundledSkill): InstalledSkill {
    const entry: InstalledSkill = {
      id: skill.id,
      frontmatter: { ...bundledFrontmatter(skill), title: t(skill.ui.titleKey) },
      body: fillBuiltinText(skill.instructions),
      origin: 'bundled',
      installedAt: 0,
      enabled: !this.state.disabled.has(skill.id),
      manualOnly: this.state.invocation.get(skill.id) === 'manual',
    };
    if (skill.references) entry.references = skill.references.map((ref) => renderBundledReference(ref));
    return this.withManualPath(entry);
  }

  private manualOnlyOf(id: string, frontmatter: SkillFrontmatter): boolean {
    const mode = this.state.invocation.get(id);
    return mode ? mode === 'manual' : frontmatter.disableModelInvocation === true;
  }

  private async userEntry(id: string): Promise<InstalledSkill | null> {
    try {
      const folder = skillFolderName(id);
      const text = await readSkillFile(folder, 'SKILL.md');
      if (!text || !text.trim()) return null;
      const parsed = parseSkillMd(text, { fallbackName: id });
      const frontmatter = { ...parsed.frontmatter, name: id };
      const names = await listSkillReferences(folder).catch(() => [] as string[]);
      const refs = await inBatches(names, 4, async (name) => {
        const body = await readSkillFile(folder, `references/${name}.md`).catch(() => null);
        return body && body.trim() ? { name, summary: referenceSummary(name, body), body } : null;
      });
      const references = refs.filter((r): r is SkillReference => r !== null);
      const entry: InstalledSkill = {
        id,
        frontmatter,
        body: parsed.body,
        origin: 'import',
        installedAt: 0,
        enabled: !this.state.disabled.has(id),
        manualOnly: this.manualOnlyOf(id, frontmatter),
        dirPath: `~/.quorvik/skills/${id}`,
      };
      if (references.length) entry.references = references;
      return this.withManualPath(entry);
    } catch {
      return null;
    }
  }

  private publish(): void {
    this.state.snapshot = copy(this.state.list ?? []);
    for (const listener of [...this.listeners]) listener();
  }

  private async buildList(): Promise<void> {
    if (this.remote) {
      this.state.list = await this.remote.list();
      this.publish();
      return;
    }
    const ids = await listSkillIds().catch(() => [] as string[]);
    const userIds = ids.filter((id) => !isBundledSkillId(id) && !isRetiredSkillId(id));
    const users = await inBatches(userIds, 6, (id) => this.userEntry(id));
    this.state.list = [
      ...BUNDLED_SKILLS.map((skill) => this.bundledEntry(skill)),
      ...users.filter((e): e is InstalledSkill => e !== null),
    ];
    this.publish();
  }

  private async ensureLoaded(): Promise<void> {
    if (this.state.list) return;
    if (!this.state.loading) {
      const current = this.state;
      current.loading = (async () => {
        if (!this.remote) {
          await this.readPrefs();
          if (hasNativeHost()) current.root = await ensureSkillsRoot().catch(() => null);
        }
        await this.buildList();
      })().finally(() => {
        current.loading = null;
      });
    }
    await this.state.loading;
  }

  private async reloadAfterBackend(): Promise<void> {
    this.state.list = null;
    await this.ensureLoaded();
  }

  private async rememberRoot(): Promise<void> {
    const root = await ensureSkillsRoot();
    if (hasNativeHost() && !root.startsWith('web:')) this.state.root = root;
  }

  // ---- operations ----------------------------------------------------------------------------

  async load(): Promise<{ schemaVersion: 1; skills: InstalledSkill[] }> {
    await this.ensureLoaded();
    return { schemaVersion: 1, skills: copy(this.state.list ?? []) };
  }

  /** Reads the list again when it was read before. */
  async reload(): Promise<void> {
    if (this.state.list) await this.buildList();
  }

  /** The list as last published (empty until it has loaded); the same array until it changes. */
  readonly snapshot = (): InstalledSkill[] => this.state.snapshot;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  async listEnabled(): Promise<InstalledSkill[]> {
    await this.ensureLoaded();
    return copy((this.state.list ?? []).filter((skill) => skill.enabled));
  }

  async installBundled(id: string, enable = true): Promise<InstalledSkill> {
    const skill = bundledSkill(id);
    if (!skill) throw skillError('unknownBundled', { id });
    await this.ensureLoaded();
    try {
      await this.rememberRoot();
      await writeIfChanged(id, 'SKILL.md', renderBundledSkillMd(skill));
      for (const ref of skill.references ?? []) {
        await writeIfChanged(id, `references/${ref.name}.md`, renderBundledReference(ref).body);
      }
    } catch {
      // The entry is listed from the compiled-in text even when the disk copy could not be written.
    }
    if (enable && this.state.disabled.has(id)) {
      this.state.disabled.delete(id);
      await this.savePrefs();
      notify(`Skill "${id}" enabled`);
    }
    const entry = this.bundledEntry(skill);
    const list = this.state.list ?? [];
    const at = list.findIndex((s) => s.id === id);
    // Start-up's upkeep installs every built-in again; an entry that is already listed as it is
    // would only make every subscriber render anew.
    const unchanged = at >= 0 && JSON.stringify(list[at]) === JSON.stringify(entry);
    if (at >= 0) list[at] = entry;
    else list.push(entry);
    this.state.list = list;
    if (!unchanged) this.publish();
    return copy(entry);
  }

  async installFromSkillMd(text: string, mode: 'import' = 'import', fallbackName?: string): Promise<InstalledSkill> {
    if (this.remote) {
      const result = await this.remote.op('installFromSkillMd', [text, mode, fallbackName]);
      await this.reloadAfterBackend();
      return result as InstalledSkill;
    }
    const parsed = parseSkillMd(text, fallbackName ? { fallbackName } : {});
    const id = skillFolderName(parsed.frontmatter.name);
    if (mode === 'import') {
      if (isBundledSkillId(id)) throw skillError('bundledName', { id });
      if (isRetiredSkillId(id)) throw skillError('removedName', { id });
    }
    await this.ensureLoaded();
    const frontmatter = { ...parsed.frontmatter, name: id };
    try {
      await this.rememberRoot();
      await writeSkillFile(id, 'SKILL.md', renderSkillMd(frontmatter, parsed.body, parsed.extra));
    } catch {
      // Checked by finishInstall, which reads the skill back.
    }
    if (this.state.disabled.delete(id)) await this.savePrefs();
    await this.buildList();
    const list = this.state.list!;
    if (!list.some((s) => s.id === id)) {
      list.push(
        this.withManualPath({
          id,
          frontmatter,
          body: parsed.body,
          origin: 'import',
          installedAt: Date.now(),
          enabled: true,
          manualOnly: this.manualOnlyOf(id, frontmatter),
        }),
      );
      this.publish();
    }
    if (mode === 'import') notify(`Skill "${id}" imported / overwritten`);
    return copy(this.state.list!.find((s) => s.id === id)!);
  }

  async writeExtraFiles(
    id: string,
    files: { path: string; content: string }[],
  ): Promise<{ path: string; message: string }[]> {
    if (!files.length) return [];
    await ensureSkillsRoot().catch(() => null);
    const failures: { path: string; message: string }[] = [];
    for (const file of files) {
      try {
        await writeSkillFile(skillFolderName(id), file.path, file.content);
      } catch (error) {
        failures.push({ path: file.path, message: error instanceof Error ? error.message : String(error) });
      }
    }
    return failures;
  }

  async finishInstall(id: string): Promise<InstalledSkill> {
    await this.ensureLoaded();
    if (this.state.disabled.delete(id)) await this.savePrefs();
    await this.buildList();
    const entry = this.state.list!.find((s) => s.id === id);
    if (!entry) throw skillError('notReadBack', { id, path: `~/.quorvik/skills/${id}/SKILL.md` });
    notify(`Skill "${id}" imported / overwritten`);
    return copy(entry);
  }

  async listDirFiles(id: string): Promise<string[]> {
    return listSkillFiles(skillFolderName(id)).catch(() => []);
  }

  async uninstall(id: string): Promise<void> {
    if (isBundledSkillId(id)) {
      throw new SkillError('bundledUndeletable', 'Built-in skills cannot be deleted; disable it instead');
    }
    if (this.remote) {
      await this.remote.op('uninstallSkill', [id]);
      return this.reloadAfterBackend();
    }
    await this.ensureLoaded();
    await trashSkillDir(skillFolderName(id)).catch(() => null);
    const hadSwitch = this.state.disabled.delete(id);
    const hadMode = this.state.invocation.delete(id);
    if (hadSwitch || hadMode) await this.savePrefs();
    await this.buildList();
    notify(`Skill "${id}" deleted`);
  }

  async setEnabled(id: string, enabled: boolean): Promise<void> {
    if (this.remote) {
      await this.remote.op('setSkillEnabled', [id, enabled]);
      return this.reloadAfterBackend();
    }
    await this.ensureLoaded();
    if (enabled) this.state.disabled.delete(id);
    else this.state.disabled.add(id);
    await this.savePrefs();
    await this.buildList();
    notify(`Skill "${id}" ${enabled ? 'enabled' : 'disabled'}`);
  }

  async setInvocation(id: string, mode: SkillInvocation): Promise<void> {
    if (this.remote) {
      await this.remote.op('setSkillInvocation', [id, mode]);
      return this.reloadAfterBackend();
    }
    await this.ensureLoaded();
    if (this.state.invocation.get(id) === mode) return;
    this.state.invocation.set(id, mode);
    await this.savePrefs();
    await this.buildList();
    notify(`Skill "${id}" invocation set to ${mode}`);
  }

  /** Start-up upkeep: rewrite the built-in manuals, remove retired folders, age the trash. */
  async ensureDefaults(): Promise<string[]> {
    const ids = BUNDLED_SKILLS.map((skill) => skill.id);
    if (this.remote) return ids;
    await this.ensureLoaded();
    for (const id of ids) await this.installBundled(id, false);
    let changed = false;
    for (const id of RETIRED_SKILL_IDS) {
      await removeSkillDir(skillFolderName(id)).catch(() => null);
      if (this.state.disabled.delete(id)) changed = true;
    }
    if (changed) await this.savePrefs();
    await purgeSkillTrash(SKILL_TRASH_KEEP_DAYS).catch(() => 0);
    return ids;
  }

  /** The controlled device's skills while this device controls another one, else null. */
  backend(): SkillsBackend | null {
    return this.remote;
  }

  /** Puts the controlled device's skills in place (or this machine's back); the store starts over either way. */
  setBackend(next: SkillsBackend | null): void {
    this.remote = next;
    this.state = emptyState();
    this.publish();
  }
}
