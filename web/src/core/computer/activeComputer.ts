/**
 * The computer the page works on: this one, or another one it controls over the relay. The
 * composition root builds one `ActiveComputerSwitch` and swaps its computer when the user connects
 * or leaves; screens and stores ask the computer what they need instead of asking whether they are
 * remote. A screen whose texts name the other device reads `device`.
 */
import type { RemoteLink } from '../host/callNative';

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

export interface ActiveComputer {
  readonly kind: 'local' | 'remote';
  /** The controlled computer; none while the page works on this one. */
  readonly device: ComputerDevice | null;
  readonly files: ComputerFiles;
}

/** The screens' and stores' view: the computer now, and a call when it changes. */
export interface ActiveComputerPort {
  current(): ActiveComputer;
  subscribe(listener: () => void): () => void;
}

/** The root's own handle: the port plus the swap. */
export interface ActiveComputerSwitch extends ActiveComputerPort {
  use(computer: ActiveComputer): void;
}

export const LOCAL_COMPUTER: ActiveComputer = Object.freeze({
  kind: 'local',
  device: null,
  files: Object.freeze({ sharesLocalPaths: true, opensWithLocalApps: true, link: null }),
});

/** Another computer, controlled over the relay link. */
export function remoteComputer(device: ComputerDevice, link: RemoteLink): ActiveComputer {
  return Object.freeze({
    kind: 'remote',
    device: Object.freeze({ ...device }),
    files: Object.freeze({ sharesLocalPaths: false, opensWithLocalApps: false, link }),
  });
}

function sameComputer(a: ActiveComputer, b: ActiveComputer): boolean {
  return a.kind === b.kind && a.device?.id === b.device?.id && a.device?.name === b.device?.name;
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
      // The same device again (a reconnect, a new link state) is no change for the screens.
      if (sameComputer(computer, next) && computer.files.link === next.files.link) return;
      computer = next;
      for (const listener of [...listeners]) listener();
    },
  };
}

/** Where the root learns which computer the user controls: none, or one with its relay link. */
export interface ControlledComputerSource {
  current(): { device: ComputerDevice; link: RemoteLink } | null;
  subscribe(listener: () => void): () => void;
}

/** Keeps `target` on the computer `source` names: this one while none is controlled. */
export function followControlledComputer(target: ActiveComputerSwitch, source: ControlledComputerSource): () => void {
  const follow = () => {
    const controlled = source.current();
    target.use(controlled ? remoteComputer(controlled.device, controlled.link) : LOCAL_COMPUTER);
  };
  const stop = source.subscribe(follow);
  follow();
  return stop;
}
