/**
 * The one way the screens reach the page's services: the composition root (`composeApp` in
 * src/boot/appServices.ts) builds them once and the page renders inside `ServicesProvider`;
 * a screen reads them with `useServices()`. Each screen layer declares the members it reads
 * (`ViewServices` here); the root's `AppServices` has them all, so one record serves every layer.
 * Tests render the piece they test inside a provider with the services they compose for it.
 */
import { createContext, useContext, useSyncExternalStore, type ReactNode } from 'react';
import type { ActiveComputer, ActiveComputerPort } from '../../core/computer/activeComputer';
import type { VoiceInput } from '../../core/device/voiceInput';
import type { CrashRecoveryView } from '../../core/crash/webviewCrash';
import { bridgeOf, type ComputerBridge, type MachineInfoReader } from '../../core/bridge/bridge';
import type { LocalNetworkPermission } from '../../core/network/localNetwork';
import type { WorkspacePicker } from '../../core/workspace/actions';
import type { SkillsPageEnvironment } from '../../skills/pageEnvironment';
import type { SkillsServices } from '../../skills/services';
import type { BoardsRuntime } from '../../boards';
import type { SchedulerRuntime } from '../../agent/scheduler/schedulerRuntime';
import type { NotificationRuntime } from '../../agent/notify/notifyRuntime';
import type { HookRuntime } from '../../agent/hooks/hookRuntime';
import type { CommitModel } from '../workbench/git/commitMessage';
import type { VisualLevelControl } from '../workbench/visual/levelControl';
import type { McpPageEnvironment } from './mcpPageEnvironment';
import type { WorkspacePanelEnvironment } from '../workbench/workspace/panelEnvironment';
import type { EditorAppsCache } from '../files/editorAppsCache';
import type { RemoteUpdateStore } from '../../remote/controller/remoteUpdate';
import type { RemoteModeController } from '../../remote/controller/remoteMode';
import type { LatestVersionReader } from '../../remote/controller/latestVersion';
import type { OccasionRefresh } from '../../model/service/focusRefresh';
import type { ApiClient } from '../../model/service/client';
import type { PageExecutor } from '../../remote/executor/pageControl';

/** The per-conversation "results not seen yet" marks the session list shows and opening clears. */
export interface SessionUnseenMarks {
  isSessionUnseen(id: string): boolean;
  subscribeSessionUnseen(listener: () => void): () => void;
  clearSessionUnseen(id: string): Promise<void>;
}

/** What Android's back button closes (`AndroidBackStack`): the newest registration first. */
export interface BackStack {
  /** Registers what the back button closes; the answer removes it again. Nothing happens off Android. */
  push(handler: () => void): () => void;
}

/** Where Ctrl+` and Mod+J send the terminal (`TerminalSurfaces`). */
export interface TerminalSurfaceSwitch {
  /** The side pane host installs its surface while mounted; the answer removes it again. */
  install(surface: { toggle(): void }): () => void;
  /** True while the side pane shows the terminal. */
  inSidePane(): boolean;
  subscribe(listener: () => void): () => void;
  toggle(): void;
}

/** What the conversation view and the workbench read of the page's services. */
export interface ViewServices {
  /** The computer the page works on (this one or the controlled one), swapped by the root. */
  computer: ActiveComputerPort;
  /** The workspace panel: the workspaces store, this device's facts and the inspection. */
  workspacePanel: WorkspacePanelEnvironment;
  /** The folder pickers and workspace creation, on this computer or the controlled one. */
  workspacePicker: WorkspacePicker;
  /** The model road the git card's commit messages are written through. */
  commitModel: CommitModel;
  /** The skills page's tool-group switches, platform and the service's Agent mode. */
  skillsPage: SkillsPageEnvironment;
  /** The installed skills, the project skills' switches and the workspaces' project-skill scans. */
  skills: SkillsServices;
  /** The page's board host and its action runs. */
  boards: BoardsRuntime;
  /** The session meta's unseen marks. */
  sessionMeta: SessionUnseenMarks;
  /** The file baselines kept for revert and rewind: rows of both tables and the bytes they take. */
  baselineStats(): Promise<{ rows: number; bytes: number }>;
  /** The scheduled tasks: the Tasks page, the sidebar's counts, the tray and the root layout's start. */
  scheduler: SchedulerRuntime;
  /** The visualization level as the pane's chip shows and changes it. */
  visualLevelChoice: VisualLevelControl;
  /** The MCP page's workspace, tool group, controlled device and share hand-off. */
  mcpPage: McpPageEnvironment;
  /** The notification centre: the bells, the list page, its settings, the toasts and the tray. */
  notifications: NotificationRuntime;
  /** The hook engine's run log and payloads and the trust record, for the Hooks page. */
  hooks: HookRuntime;
  /** What Android's back button closes: sheets, overlays and stacked pages, newest first. */
  backStack: BackStack;
  /** Where the terminal shortcuts send the terminal: the side pane's tab or the docked panel. */
  terminalSurface: TerminalSurfaceSwitch;
  /** This machine's code editors, listed once for every open-with menu. */
  editorApps: EditorAppsCache;
  /** The composer's dictation, or why this device has none. */
  voiceInput: VoiceInput;
  /** The controlled computer's update flow (check, install, restart) as the device dialog drives it. */
  remoteUpdates: RemoteUpdateStore;
  /** This page's control of another computer: entering, leaving, the mode and its notices. */
  remoteMode: RemoteModeController;
  /** This computer served to a controller: its status, who controls it and the connection log. */
  executor: PageExecutor;
  /** The newest published version per device platform, read from the service. */
  latestVersions: LatestVersionReader;
  /** What the start-up crash decision left for the root layout: the crash page's scene, the recovery toast. */
  crashRecovery: CrashRecoveryView;
  /** The client of the maker's service (feedback, usage, shares). */
  api: ApiClient;
  /** Reads the account and the model groups again when the composer or the model picker finds them old. */
  accountRefresh: OccasionRefresh;
  /** The active computer's facts (system, shell, tools), as the skills page's tools tab lists them. */
  machine: MachineInfoReader;
  /** The local-network permission prompt a blocked command waits on; its dialog shows it. */
  localNetwork: LocalNetworkPermission;
  /** The page's settings storage (the settings file in the desktop app, else the browser's). */
  settings: Storage;
}

const ServicesContext = createContext<ViewServices | null>(null);

export function ServicesProvider({ services, children }: { services: ViewServices; children?: ReactNode }) {
  return <ServicesContext.Provider value={services}>{children}</ServicesContext.Provider>;
}

/** The page's services; a screen rendered outside `ServicesProvider` fails at once, naming the cause. */
export function useServices(): ViewServices {
  const services = useContext(ServicesContext);
  if (!services) throw new Error('useServices() was called outside ServicesProvider');
  return services;
}

/** The active computer, re-rendering when the user connects to another one or leaves it. */
export function useActiveComputer(): ActiveComputer {
  const { computer } = useServices();
  return useSyncExternalStore(computer.subscribe, computer.current, computer.current);
}

/**
 * The active computer's native commands: each call goes to whichever computer is active at that
 * moment. One bridge per port, so it stays the same across renders.
 */
export function useComputerBridge(): ComputerBridge {
  return bridgeOf(useServices().computer);
}
