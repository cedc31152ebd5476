/**
 * The computer the page works on: this one, or another one it controls over the relay. The
 * composition root builds one `ActiveComputerSwitch` and swaps its computer when the user connects
 * or leaves; screens and stores ask the computer what they need instead of asking whether they are
 * remote. A screen whose texts name the other device reads `device`.
 */
import { localLiveSource, type LiveFrameSource } from '../browser/liveView';
import { localNative, type NativeInvoker, type RemoteLink } from '../host/callNative';
import { unavailableTurns, unavailableWorkbench, type RemoteTurnPort, type RemoteWorkbench } from './turnLink';
import { unavailableMcp, type ComputerMcp } from './computerMcp';

export interface ComputerDevice {
  id: string;
  /** The name the user gave it, else its id. */
  name: string;
}

/** What the page can do with the active computer's files. */
export interface ComputerFiles {
  /**
   * A path picked or dropped on this computer reaches the agent as it is. Where it does not, the
   * file is read here and uploaded to the active computer.
   */
  readonly sharesLocalPaths: boolean;
  /** This computer's own applications (system viewer, editors, browser) can open the active computer's files. */
  readonly opensWithLocalApps: boolean;
  /** The link uploads travel over: its readiness, features and push budget; none on this computer. */
  readonly link: RemoteLink | null;
}

// --- Conversations and chat actions ---------------------------------------------------------------

/** Where the active computer's conversations run their turns, notes and queued messages. */
export interface ComputerConversations {
  /**
   * The controlled computer's turn link: its turns run there and their drafts come back over the
   * relay. None on this computer, whose turns the turn engine runs here.
   */
  readonly turns: RemoteTurnPort | null;
  /**
   * The controlled computer's undo, rewind and diff of its conversations' file changes (its
   * baselines are there). None on this computer, whose own baselines serve.
   */
  readonly workbench: RemoteWorkbench | null;
  /** Reads the conversation list again: this computer's, or the controlled one's from there. */
  refresh(): Promise<void>;
}

/** What a controlled computer's conversations go over; the relay source gives them all. */
export type RelayConversations = {
  turns?: RemoteTurnPort;
  workbench?: RemoteWorkbench;
  refresh?: () => Promise<void>;
};

/** This computer, whose conversation list `list` reads again and whose MCP servers `mcp` are. */
export function localComputer(list: { refresh(): Promise<void> }, mcp: ComputerMcp): ActiveComputer {
  return Object.freeze({
    kind: 'local',
    device: null,
    files: LOCAL_FILES,
    conversations: Object.freeze({ turns: null, workbench: null, refresh: list.refresh.bind(list) }),
    online: true,
    workbench: LOCAL_WORKBENCH,
    ...LOCAL_FEATURES,
    mcp,
    desktop: LOCAL_DESKTOP,
    native: localNative,
  });
}

/** A controlled computer reached without its turn link: its turns end at once, saying so. */
export const TURNS_UNAVAILABLE_TEXT = 'This computer cannot run turns on the controlled computer';
/** A controlled computer reached without its workbench methods: its changes are not reached. */
export const WORKBENCH_UNAVAILABLE_TEXT = "This computer cannot reach the controlled computer's file changes";

/** A controlled computer reached without a way to read its list: refreshing it fails, saying so. */
export const LIST_UNAVAILABLE_TEXT = "This computer cannot read the controlled computer's conversation list";

const NO_TURN_LINK = unavailableTurns(TURNS_UNAVAILABLE_TEXT);
const NO_WORKBENCH = unavailableWorkbench(WORKBENCH_UNAVAILABLE_TEXT);
const NO_LIST_REFRESH = async () => {
  throw new Error(LIST_UNAVAILABLE_TEXT);
};

function relayConversations(relay: RelayConversations): ComputerConversations {
  return Object.freeze({
    turns: relay.turns ?? NO_TURN_LINK,
    workbench: relay.workbench ?? NO_WORKBENCH,
    refresh: relay.refresh ?? NO_LIST_REFRESH,
  });
}

// ---------------------------------------------------------------------------------------------------

export interface ActiveComputer extends ComputerFeatures {
  readonly kind: 'local' | 'remote';
  /** The controlled computer; none while the page works on this one. */
  readonly device: ComputerDevice | null;
  readonly files: ComputerFiles;
  readonly conversations: ComputerConversations;
  /** False while the controlled computer is away from the relay; this computer is always reachable. */
  readonly online: boolean;
  readonly workbench: ComputerWorkbench;
  /** Its MCP servers: the decisions about them and where approvals are given. */
  readonly mcp: ComputerMcp;
  readonly desktop: ComputerDesktop;
  /**
   * Its native commands: this computer's host, or the controlled computer's over the relay, which
   * answers only the commands it lets a controller reach. The workbench's files, shells and
   * terminals and the folder pickers call through it; what acts on this computer itself (its
   * window, its tray, the agent that runs here) calls this computer's host.
   */
  readonly native: NativeInvoker;
}

/** What the agent's desktop tools (the GUI and the browser) reach on the active computer. */
export interface ComputerDesktop {
  /**
   * They drive this computer's own screen and browser. A controlled computer's are out of their
   * reach: whose screen a tool would act on has no clear answer there.
   */
  readonly drivenByTools: boolean;
}

const LOCAL_DESKTOP: ComputerDesktop = Object.freeze({ drivenByTools: true });
const REMOTE_DESKTOP: ComputerDesktop = Object.freeze({ drivenByTools: false });

/** The screens' and stores' view: the computer now, and a call when it changes. */
export interface ActiveComputerPort {
  current(): ActiveComputer;
  subscribe(listener: () => void): () => void;
}

/** The root's own handle: the port plus the swap. */
export interface ActiveComputerSwitch extends ActiveComputerPort {
  use(computer: ActiveComputer): void;
}

// --- The workbench's tools on the active computer: git, shells, folder picks -----------------------

export interface ComputerWorkbench {
  /**
   * Git runs through this page's native host, so it reaches this computer's folders only; a
   * controlled computer's repositories are out of its reach.
   */
  readonly runsGit: boolean;
  /**
   * Whether shells exist only where this platform can run one; a controlled computer runs its own
   * shells whatever this platform offers.
   */
  readonly shellsNeedThisPlatform: boolean;
  /** How a shell's pseudo-console output reaches the page: pushed events here, polled over the relay link. */
  readonly shellOutput: 'events' | 'poll';
  /**
   * How a workspace folder is picked: with this platform's chooser (where it has one), by the page
   * browsing the computer's folders over the link, or not at all (a controlled phone has no folders to offer).
   */
  readonly folderPicker: 'system' | 'browser' | 'none';
}

/** What the relay tells of a controlled computer besides its name. */
export interface RemoteComputerState {
  /** False while it is away from the relay; absent: reachable. */
  online?: boolean;
  /** Its platform as it reports it ("linux", "android"…), when known. */
  platform?: string;
}

const LOCAL_WORKBENCH: ComputerWorkbench = Object.freeze({
  runsGit: true,
  shellsNeedThisPlatform: true,
  shellOutput: 'events',
  folderPicker: 'system',
});
const MOBILE_PLATFORMS = new Set(['android', 'ios']);

function remoteWorkbench(platform: string | undefined): ComputerWorkbench {
  return Object.freeze({
    runsGit: false,
    shellsNeedThisPlatform: false,
    shellOutput: 'poll',
    folderPicker: MOBILE_PLATFORMS.has(String(platform ?? '').toLowerCase()) ? 'none' : 'browser',
  });
}

function sameState(a: ActiveComputer, b: ActiveComputer): boolean {
  return a.online === b.online && a.workbench.folderPicker === b.workbench.folderPicker;
}

// --- The browser, the hooks and taking over shares on the active computer ------------------------

/** The active computer's browser as the live view watches it. */
export interface ComputerBrowser {
  /**
   * Where the live view polls its frames: this computer's browser, or the controlled one's over
   * the relay. None where the link to a controlled computer offers no live view.
   */
  readonly live: LiveFrameSource | null;
}

/** The active computer's hooks as the Hooks page reviews them. */
export interface ComputerHooks {
  /**
   * None on this computer: its own trust record lists the hooks waiting for trust and trusts them
   * here, and its own setting is the master switch. On a controlled computer the waiting hooks are
   * read from there (only that computer can trust them) and its settings hold the switch.
   */
  readonly there: { waiting(): Promise<unknown> } | null;
}

/** What a share opened on this page can take over on the active computer. */
export interface ComputerShares {
  /**
   * A shared board goes into one of this page's own workspaces, whose board host runs its
   * commands here; it is not installed into a controlled computer's.
   */
  readonly installsBoards: boolean;
  /**
   * A shared skill can be installed from a phone: the controlled computer keeps it. This computer,
   * when it is a phone, has no skills folder of its own to take it.
   */
  readonly installsSkillsFromPhone: boolean;
}

export interface ComputerFeatures {
  readonly browser: ComputerBrowser;
  readonly hooks: ComputerHooks;
  readonly shares: ComputerShares;
}

/** What the relay link of a controlled computer offers of those; each one missing is unavailable. */
export type RelayFeatures = {
  browserLive?: LiveFrameSource;
  hooksWaiting?: () => Promise<unknown>;
};

/** A controlled computer reached without its waiting-hooks method: the Hooks page says so. */
export const HOOKS_WAITING_UNAVAILABLE_TEXT = "This computer cannot read the controlled computer's waiting hooks";

const LOCAL_FEATURES: ComputerFeatures = Object.freeze({
  browser: Object.freeze({ live: localLiveSource }),
  hooks: Object.freeze({ there: null }),
  shares: Object.freeze({ installsBoards: true, installsSkillsFromPhone: false }),
});

const REMOTE_SHARES: ComputerShares = Object.freeze({ installsBoards: false, installsSkillsFromPhone: true });

const NO_HOOKS_WAITING = async (): Promise<never> => {
  throw new Error(HOOKS_WAITING_UNAVAILABLE_TEXT);
};

function relayFeatures(relay: RelayFeatures): ComputerFeatures {
  const waiting = relay.hooksWaiting ?? NO_HOOKS_WAITING;
  return {
    browser: Object.freeze({ live: relay.browserLive ?? null }),
    hooks: Object.freeze({ there: Object.freeze({ waiting }) }),
    shares: REMOTE_SHARES,
  };
}

// ---------------------------------------------------------------------------------------------------

const LOCAL_FILES: ComputerFiles = Object.freeze({ sharesLocalPaths: true, opensWithLocalApps: true, link: null });

/** What a computer built without its MCP servers answers when they are asked for. */
export const MCP_UNAVAILABLE_TEXT = "This computer's MCP servers are not reachable from here";

/**
 * This computer with no conversation list of its own to read again and no MCP servers (the root
 * builds its own with `localComputer`).
 */
export const LOCAL_COMPUTER: ActiveComputer = localComputer(
  { refresh: async () => undefined },
  unavailableMcp(MCP_UNAVAILABLE_TEXT),
);

/** What a controlled computer's MCP servers go over; absent, they are out of reach. */
export type RelayMcp = { mcp?: ComputerMcp };

/** What a controlled computer's native commands go over; absent, they are out of reach. */
export type RelayNative = { native?: NativeInvoker };

/** A controlled computer reached without its native commands. */
export const NATIVE_UNAVAILABLE_TEXT = "This computer cannot reach the controlled computer's files and shells";
const NO_NATIVE: NativeInvoker = async () => {
  throw new Error(NATIVE_UNAVAILABLE_TEXT);
};

/** A controlled computer reached without its MCP link. */
export const REMOTE_MCP_UNAVAILABLE_TEXT = "This computer cannot reach the controlled computer's MCP servers";
const NO_MCP_LINK = unavailableMcp(REMOTE_MCP_UNAVAILABLE_TEXT);

/**
 * Another computer, controlled over the relay link; its conversations' turns and changes go over
 * `relay`, which also tells whether it is online and its platform.
 */
export function remoteComputer(
  device: ComputerDevice,
  link: RemoteLink,
  relay: RelayConversations & RelayMcp & RelayNative & RemoteComputerState & RelayFeatures = {},
): ActiveComputer {
  return Object.freeze({
    ...relayFeatures(relay),
    kind: 'remote',
    device: Object.freeze({ ...device }),
    files: Object.freeze({ sharesLocalPaths: false, opensWithLocalApps: false, link }),
    conversations: relayConversations(relay),
    online: relay.online ?? true,
    workbench: remoteWorkbench(relay.platform),
    mcp: relay.mcp ?? NO_MCP_LINK,
    desktop: REMOTE_DESKTOP,
    native: relay.native ?? NO_NATIVE,
  });
}

function sameComputer(a: ActiveComputer, b: ActiveComputer): boolean {
  return a.kind === b.kind && a.device?.id === b.device?.id && a.device?.name === b.device?.name && sameState(a, b);
}

export function activeComputerSwitch(initial: ActiveComputer = LOCAL_COMPUTER): ActiveComputerSwitch {
  let computer = initial;
  const listeners = new Set<() => void>();
  return {
    current: () => computer,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    use(next) {
      // The same device again (a new link state, a reconnect that finds it still online) is no change.
      if (
        sameComputer(computer, next) &&
        computer.files.link === next.files.link &&
        computer.conversations.turns === next.conversations.turns &&
        computer.conversations.workbench === next.conversations.workbench &&
        computer.conversations.refresh === next.conversations.refresh &&
        computer.browser.live === next.browser.live &&
        computer.hooks.there?.waiting === next.hooks.there?.waiting &&
        computer.mcp === next.mcp &&
        computer.native === next.native
      )
        return;
      computer = next;
      for (const listener of [...listeners]) listener();
    },
  };
}

// --- Taking control of a computer ---------------------------------------------------------------

/** Taking control of a computer, as the screens that choose among the account's computers show it. */
export interface ComputerConnection {
  /**
   * The step of taking or refreshing control under way: the computer it is for (perhaps not the
   * active one yet) and the step's text key. None between steps.
   */
  readonly step: { readonly deviceId: string; readonly label: string } | null;
  /** False while the relay connection to the controlled computer is down; this computer needs none. */
  readonly linkUp: boolean;
}

export interface ComputerConnectionView {
  current(): ComputerConnection;
  subscribe(listener: () => void): () => void;
}

/** Where the root learns which computer the user controls: none, or one with its relay link. */
export interface ControlledComputerSource {
  current():
    | ({ device: ComputerDevice; link: RemoteLink } & RelayConversations &
        RelayMcp &
        RelayNative &
        RemoteComputerState &
        RelayFeatures)
    | null;
  /** How taking control goes; it changes with the same calls as `current`. */
  connection(): ComputerConnection;
  subscribe(listener: () => void): () => void;
}

/** Keeps `target` on the computer `source` names: `here` (this one) while none is controlled. */
export function followControlledComputer(
  target: ActiveComputerSwitch,
  source: ControlledComputerSource,
  here: ActiveComputer = LOCAL_COMPUTER,
): () => void {
  const follow = () => {
    const controlled = source.current();
    target.use(controlled ? remoteComputer(controlled.device, controlled.link, controlled) : here);
  };
  const stop = source.subscribe(follow);
  follow();
  return stop;
}
