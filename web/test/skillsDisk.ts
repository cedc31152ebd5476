import { activeComputerSwitch, type ActiveComputerPort } from '../src/core/computer/activeComputer';
import type { NativeInvoker } from '../src/core/host/callNative';
import type { MultiDocBackend } from '../src/model/catalog/docBackend';
import { hostProjectSkillPrefsFile, type ProjectSkillPrefsFile } from '../src/skills/projectSkills';
import { createSkillsServices, type SkillsServices } from '../src/skills/services';
import type { FakeShell } from './fakeShell';

export const SKILLS_ROOT = '/home/u/.quorvik/skills';
const ROOT = SKILLS_ROOT;

/** The skills root of the native half, as files "<folder>/<path>" in memory. */
export function skillsDisk(shell: FakeShell) {
  const files = new Map<string, string>();
  const trash: string[] = [];
  const folders = () => [...new Set([...files.keys()].map((k) => k.split('/')[0]!))];
  const inFolder = (id: string) => [...files.keys()].filter((k) => k.startsWith(`${id}/`));
  shell
    .on('skills_ensure_root', () => ROOT)
    .on('skills_read_file', (a) => files.get(`${String(a.skillId)}/${String(a.filename)}`) ?? null)
    .on('skills_write_file', (a) => {
      files.set(`${String(a.skillId)}/${String(a.filename)}`, String(a.content));
      return null;
    })
    .on('skills_list_ids', () => folders().sort())
    .on('skills_list_references', (a) =>
      inFolder(String(a.skillId))
        .map((k) => /^[^/]+\/references\/([^/]+)\.md$/.exec(k)?.[1])
        .filter(Boolean)
        .sort(),
    )
    .on('skills_list_files', (a) => inFolder(String(a.skillId)).map((k) => k.slice(String(a.skillId).length + 1)))
    .on('skills_trash_dir', (a) => {
      for (const k of inFolder(String(a.skillId))) files.delete(k);
      trash.push(String(a.skillId));
      return `${ROOT}/.trash/${String(a.skillId)}-1700000000`;
    })
    .on('skills_remove_dir', (a) => {
      for (const k of inFolder(String(a.skillId))) files.delete(k);
      return null;
    })
    .on('skills_purge_trash', () => 0);
  return { files, trash, folders };
}

/** The store file of the skill switches, in memory; `values` shows what was written. */
export function memoryPrefs(): MultiDocBackend & { values: Record<string, unknown> } {
  const prefs = {
    values: {} as Record<string, unknown>,
    async read(keys: string[]) {
      return Object.fromEntries(keys.map((k) => [k, structuredClone(prefs.values[k])]));
    },
    async write(values: Record<string, unknown>) {
      Object.assign(prefs.values, structuredClone(values));
    },
  };
  return prefs;
}

/** Workspace files in memory, answered by the two workspace commands the project-skill scan uses. */
export function workspaceDisk(shell: FakeShell, files: Record<string, string>): void {
  const commands = workspaceDiskCommands(files);
  shell.on('workspace_list_dir', commands.workspace_list_dir);
  shell.on('workspace_read_text', commands.workspace_read_text);
}

/** The same folders as another computer's native commands (a controlled computer's `native`). */
export function workspaceDiskNative(files: Record<string, string>): NativeInvoker {
  const commands: Record<string, (a: Record<string, unknown>) => unknown> = workspaceDiskCommands(files);
  return async (command, args = {}) => {
    const answer = commands[command];
    if (!answer) throw `NOT_FOUND: command ${command} not found`;
    return answer(args);
  };
}

function workspaceDiskCommands(files: Record<string, string>) {
  const workspace_list_dir = (a: Record<string, unknown>) => {
    const dir = String(a.path).replace(/\/+$/, '');
    const names = new Set<string>();
    for (const path of Object.keys(files)) {
      if (path.startsWith(`${dir}/`)) names.add(path.slice(dir.length + 1).split('/')[0]!);
    }
    if (!names.size && !a.missingOk) throw 'NOT_FOUND: no such folder';
    return [...names].sort().map((name) => ({
      name,
      path: `${dir}/${name}`,
      isDir: !Object.prototype.hasOwnProperty.call(files, `${dir}/${name}`),
    }));
  };
  const workspace_read_text = (a: Record<string, unknown>) => {
    const text = files[String(a.path)];
    if (text === undefined) throw 'NOT_FOUND: no such file';
    return text.slice(0, Number(a.maxBytes));
  };
  return { workspace_list_dir, workspace_read_text };
}

/**
 * A fresh set of the page's skills, as after a restart: the switches in `prefs` (in memory unless
 * given) and the project-skill switches in `projectPrefs` (this machine's file unless given).
 */
export function testSkills(
  prefs: MultiDocBackend = memoryPrefs(),
  projectPrefs: ProjectSkillPrefsFile = hostProjectSkillPrefsFile(),
  computer: ActiveComputerPort = activeComputerSwitch(),
): SkillsServices {
  return createSkillsServices({ prefs, projectPrefs }, computer);
}
