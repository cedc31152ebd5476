/**
 * The visual level of answers: the settings' level while the "visualize" tool group is on, else
 * "off". Choosing a level switches the group and the "visualize" skill on; "off" switches both off.
 */
import type { ToolGroupState } from '../tools/registry';

export const VISUALIZE = 'visualize';

export interface VisualLevelDeps {
  groups: ToolGroupState;
  /** The stored level ("minimal", "simple", "detailed"). */
  level(): string;
  setLevel(level: string): void;
  setSkillEnabled(id: string, enabled: boolean): Promise<void>;
}

export interface VisualLevelControl {
  current(): string;
  set(level: string): Promise<void>;
  setVisuals(enabled: boolean): Promise<void>;
}

export function visualLevelControl(deps: VisualLevelDeps): VisualLevelControl {
  const setVisuals = async (enabled: boolean) => {
    deps.groups.setGroupEnabled(VISUALIZE, enabled);
    await deps.setSkillEnabled(VISUALIZE, enabled);
  };
  return {
    current: () => (deps.groups.isGroupEnabled(VISUALIZE) ? deps.level() : 'off'),
    async set(level) {
      if (level === 'off') return setVisuals(false);
      deps.setLevel(level);
      await setVisuals(true);
    },
    setVisuals,
  };
}
