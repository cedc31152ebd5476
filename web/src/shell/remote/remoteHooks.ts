/** What the remote-control chrome reads: controllers, the sync step, the update flow, the clock. */
import { useEffect, useState, useSyncExternalStore } from 'react';
import { useT } from '../ui/useT';
import {
  remoteTransfers,
  type RemoteModeSnapshot,
  type RemoteTransfer,
  type RemotePhaseName,
} from '../../remote/controller';
import type { ControlView } from '../../remote/executor';
import { useControlView } from './useControl';
import { clockTime, shortDuration } from './remoteFormat';
import type { RemoteUpdateState } from '../../remote/controller/remoteUpdate';
import { useServices } from '../../view/services/ServicesProvider';

/** Who controls this computer now. */
export function useControllers(): ControlView {
  return useControlView();
}

/** Controlled: a controller is attached or being served. */
export function isControlled(view: ControlView): boolean {
  return view.attached || view.current !== null;
}

/** A legacy controller did not say who it is; it gets no name and cannot be blocked. */
export function isLegacyController(current: ControlView['current']): boolean {
  return !!current && ((current as { legacy?: boolean }).legacy === true || !current.deviceId);
}

/** The current time, moving every `interval` ms while `active`. */
export function useNow(active = true, interval = 1000): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return undefined;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), interval);
    return () => clearInterval(timer);
  }, [active, interval]);
  return now;
}

export function useShortDuration(since: number | undefined): string {
  const now = useNow(since !== undefined);
  return since === undefined ? '' : shortDuration(now - since);
}

export function useClockTime(at: number | undefined): string {
  const { i18n } = useT();
  const now = useNow(at !== undefined, 60_000);
  return at === undefined ? '' : clockTime(at, now, i18n.language);
}

// The steps of taking control, in the order they happen.
const SYNC_STEPS: Record<RemotePhaseName, number> = {
  connecting: 1,
  relocating: 1,
  attaching: 2,
  approval: 2,
  conversations: 3,
};
const SYNC_TOTAL = 3;

export interface RemoteSyncProgress {
  total: number;
  index: number;
  phase?: RemotePhaseName;
  /** The phase's text key. */
  label?: string;
  deviceName?: string;
}

const NO_SYNC: RemoteSyncProgress = { total: 0, index: 0 };

/** The step of taking or refreshing control that is running; {0, 0} when none. */
export function syncProgressOf(snapshot: RemoteModeSnapshot, names?: Map<string, string>) {
  const phase = snapshot.phase;
  if (!phase) return NO_SYNC;
  const name =
    snapshot.mode.kind === 'remote' && snapshot.mode.deviceId === phase.deviceId
      ? snapshot.mode.device.name
      : names?.get(phase.deviceId);
  return {
    total: phase.phase === 'relocating' ? 1 : SYNC_TOTAL,
    index: SYNC_STEPS[phase.phase],
    phase: phase.phase,
    label: phase.label,
    ...(name ? { deviceName: name } : {}),
  };
}

/** The running transfers over the remote link (chunked results with their progress). */
export function useRemoteTransfers(): readonly RemoteTransfer[] {
  return useSyncExternalStore(remoteTransfers.subscribe, remoteTransfers.snapshot);
}

// --- The page's update flow ---------------------------------------------------------------------

/** The update state of the device controlled now. */
export function useRemoteUpdate(deviceId: string | undefined): RemoteUpdateState {
  const store = useServices().remoteUpdates;
  useEffect(() => store.followDevice(deviceId), [store, deviceId]);
  return useSyncExternalStore(store.subscribe, store.state);
}
