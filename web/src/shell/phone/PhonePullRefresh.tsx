/** The pull-to-refresh indicator over a phone list; the gesture runs on the list's scroll container. */
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { ActiveComputerPort } from '../../core/computer/activeComputer';
import { useT } from '../ui/useT';
import type { RemoteDeviceList } from './remoteDeviceList';
import { createPanelRefresh, PULL_HOLD, PullGesture, type PanelRefresh, type PullState } from './pullRefresh';

const shared = new WeakMap<RemoteDeviceList, WeakMap<ActiveComputerPort, PanelRefresh>>();

/** The active computer's conversations and the devices, refreshed together; one refresh per page. */
export function phonePanelRefresh(computer: ActiveComputerPort, devices: RemoteDeviceList): PanelRefresh {
  let byComputer = shared.get(devices);
  if (!byComputer) {
    byComputer = new WeakMap();
    shared.set(devices, byComputer);
  }
  let refresh = byComputer.get(computer);
  if (!refresh) {
    refresh = createPanelRefresh(() =>
      Promise.all([
        computer
          .current()
          .conversations.refresh()
          .catch(() => undefined),
        devices.refresh(),
      ]),
    );
    byComputer.set(computer, refresh);
  }
  return refresh;
}

const TEXTS: Record<PullState, string> = {
  idle: 'phone:pull.idle',
  pulling: 'phone:pull.idle',
  armed: 'phone:pull.armed',
  refreshing: 'phone:pull.refreshing',
};

export function PhonePullRefresh({ container, refresh }: { container: HTMLElement | null; refresh: PanelRefresh }) {
  const { t } = useT();
  const [pull, setPull] = useState<{ distance: number; state: PullState }>({ distance: 0, state: 'idle' });
  const refreshing = useSyncExternalStore(refresh.subscribe, refresh.refreshing);
  useEffect(() => {
    if (!container) return;
    const gesture = new PullGesture();
    const idle = () => setPull({ distance: 0, state: 'idle' });
    const onStart = (event: TouchEvent) => {
      const touch = event.touches[0];
      if (touch) gesture.begin(event.touches.length, container.scrollTop, touch.clientX, touch.clientY);
    };
    const onMove = (event: TouchEvent) => {
      const touch = event.touches[0];
      if (!touch) return;
      const step = gesture.move(touch.clientX, touch.clientY);
      if (step.kind === 'pull') {
        if (event.cancelable) event.preventDefault();
        setPull({ distance: step.distance, state: step.state });
      } else if (step.kind === 'drop') idle();
    };
    const onEnd = () => {
      if (gesture.end()) void refresh.refresh();
      idle();
    };
    container.addEventListener('touchstart', onStart, { passive: true });
    container.addEventListener('touchmove', onMove, { passive: false });
    container.addEventListener('touchend', onEnd);
    container.addEventListener('touchcancel', onEnd);
    return () => {
      container.removeEventListener('touchstart', onStart);
      container.removeEventListener('touchmove', onMove);
      container.removeEventListener('touchend', onEnd);
      container.removeEventListener('touchcancel', onEnd);
    };
  }, [container, refresh]);
  const state: PullState = refreshing ? 'refreshing' : pull.state;
  const height = refreshing ? PULL_HOLD : pull.distance;
  return (
    <div
      data-testid="phone-pull-refresh"
      data-state={state}
      aria-live="polite"
      className="flex items-end justify-center overflow-hidden text-xs text-[var(--qv-muted)] transition-[height] duration-150"
      style={{ height }}
    >
      {state !== 'idle' && <span className="pb-2">{t(TEXTS[state])}</span>}
    </div>
  );
}
