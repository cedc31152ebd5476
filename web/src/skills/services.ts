/**
 * The page's skills: the installed skills store, the per-workspace switches of project skills, and
 * the project skills of each workspace scanned once and shared by every screen. The composition
 * root builds one set (`createSkillsServices`) and hands it to the screens, the agent's tools, the
 * workspace inspection and the remote-control wiring.
 */
import { bridgeOf } from '../core/bridge/bridge';
import type { ActiveComputerPort } from '../core/computer/activeComputer';
import type { MultiDocBackend } from '../model/catalog/docBackend';
import {
  emptyProjectScan,
  ProjectSkillPrefs,
  scanProjectSkills,
  type ProjectSkillFiles,
  type ProjectSkillPrefsFile,
  type ProjectSkillScan,
} from './projectSkills';
import { SkillsStore } from './store';

/** The project skills of workspaces: one scan per workspace and preference generation. */
export class ProjectSkillScans {
  private readonly results = new Map<string, ProjectSkillScan>();
  private readonly running = new Map<string, { generation: number; scan: Promise<ProjectSkillScan> }>();
  private generation = 0;
  private readonly listeners = new Set<() => void>();

  /** `files` reads the workspaces' folders: the active computer's, whose workspaces the screens show. */
  constructor(
    private readonly prefs: ProjectSkillPrefs,
    private readonly files: ProjectSkillFiles,
  ) {
    // A changed switch makes every workspace's result stale.
    prefs.subscribe(() => {
      this.generation += 1;
      for (const listener of [...this.listeners]) listener();
    });
  }

  /** The project skills of the roots filtered through the workspace's switches; concurrent callers share one scan. */
  load(roots: readonly string[], workspaceId: string): Promise<ProjectSkillScan> {
    if (!roots.length) return Promise.resolve(emptyProjectScan());
    const key = projectKey(roots, workspaceId);
    const current = this.running.get(key);
    if (current && current.generation === this.generation) return current.scan;
    const scan = (async () => {
      await this.prefs.load().catch(() => undefined);
      const found = await scanProjectSkills({ roots: roots.map((path) => ({ path })) }, this.files).catch(() =>
        emptyProjectScan(),
      );
      const result = { ...found, skills: this.prefs.apply(workspaceId, found.skills) };
      this.results.set(key, result);
      return result;
    })();
    this.running.set(key, { generation: this.generation, scan });
    return scan;
  }

  /** The last result for the roots, if one was read. */
  result(roots: readonly string[], workspaceId: string): ProjectSkillScan | undefined {
    return roots.length ? this.results.get(projectKey(roots, workspaceId)) : emptyProjectScan();
  }

  /** The next `load` scans the roots again (the files may have changed while the window was away). */
  forget(roots: readonly string[], workspaceId: string): void {
    this.running.delete(projectKey(roots, workspaceId));
  }

  /** Called when the switches change; the listener loads again. */
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

const projectKey = (roots: readonly string[], workspaceId: string) => [workspaceId, ...roots].join('\n');

export interface SkillsServices {
  installed: SkillsStore;
  projectPrefs: ProjectSkillPrefs;
  projectScans: ProjectSkillScans;
}

/**
 * The skills over the files their switches are kept in (`hostSkillPrefs()` and
 * `hostProjectSkillPrefsFile()` on the page); the project skills are scanned on `computer`'s
 * active computer.
 */
export function createSkillsServices(
  files: {
    prefs: MultiDocBackend;
    projectPrefs: ProjectSkillPrefsFile;
  },
  computer: ActiveComputerPort,
): SkillsServices {
  const projectPrefs = new ProjectSkillPrefs(files.projectPrefs);
  return {
    installed: new SkillsStore({ prefs: files.prefs }),
    projectPrefs,
    projectScans: new ProjectSkillScans(projectPrefs, bridgeOf(computer)),
  };
}
