/**
 * The visualization level as the pane's chip shows and changes it. The agent's tool groups live in
 * the page's runtime; boot installs the control, and without one only the stored level is shown.
 */
import { useSyncExternalStore } from 'react';
import { uiStore } from '../../../core/settings/uiStore';
import type { VisualLevelChoice } from '../../../core/settings/visualLevel';

export interface VisualLevelControl {
  /** "off" while the visualize tool group is switched off, else the stored level. */
  effective(): VisualLevelChoice;
  choose(level: VisualLevelChoice): Promise<void>;
  subscribe(listener: () => void): () => void;
}

export interface ToolGroupSwitch {
  isGroupEnabled(id: 'visualize'): boolean;
  setGroupEnabled(id: 'visualize', on: boolean): void;
  onChange(listener: () => void): () => void;
}

/**
 * The local control: the stored level, and the visualize group with its skill on or off
 * (`setSkillEnabled` switches the "visualize" skill of the skills store).
 */
export function localVisualLevelControl(
  groups: ToolGroupSwitch,
  setSkillEnabled?: (id: 'visualize', enabled: boolean) => Promise<void>,
): VisualLevelControl {
  return {
    effective: () => (groups.isGroupEnabled('visualize') ? uiStore.getState().visualLevel : 'off'),
    choose: async (level) => {
      if (level !== 'off') uiStore.getState().setVisualLevel(level);
      groups.setGroupEnabled('visualize', level !== 'off');
      await setSkillEnabled?.('visualize', level !== 'off');
    },
    subscribe: (listener) => {
      const a = groups.onChange(listener);
      const b = uiStore.subscribe(listener);
      return () => {
        a();
        b();
      };
    },
  };
}

const storedOnly: VisualLevelControl = {
  effective: () => uiStore.getState().visualLevel,
  choose: async (level) => {
    if (level !== 'off') uiStore.getState().setVisualLevel(level);
  },
  subscribe: (listener) => uiStore.subscribe(listener),
};

let control: VisualLevelControl = storedOnly;
const listeners = new Set<() => void>();
let unsubscribeControl: () => void = control.subscribe(() => notify());

function notify(): void {
  for (const listener of [...listeners]) listener();
}

export function installVisualLevelControl(next: VisualLevelControl): () => void {
  unsubscribeControl();
  control = next;
  unsubscribeControl = control.subscribe(() => notify());
  notify();
  return () => {
    if (control !== next) return;
    unsubscribeControl();
    control = storedOnly;
    unsubscribeControl = control.subscribe(() => notify());
    notify();
  };
}

export function visualLevelControl(): VisualLevelControl {
  return control;
}

export function useVisualLevel(): VisualLevelChoice {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => control.effective(),
  );
}
