/**
 * The visualization level as the pane's chip shows and changes it. The agent's tool groups live in
 * the page's runtime; the root builds the control over them and the screens read it from the
 * services provider.
 */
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
