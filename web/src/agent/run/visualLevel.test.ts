import { describe, expect, it } from 'vitest';
import { ToolGroupState } from '../tools/registry';
import { visualLevelControl } from './visualLevel';

function setup(disabled: string[] = []) {
  const groups = new ToolGroupState(disabled);
  let level = 'simple';
  const skills: [string, boolean][] = [];
  const control = visualLevelControl({
    groups,
    level: () => level,
    setLevel: (next) => void (level = next),
    setSkillEnabled: async (id, enabled) => void skills.push([id, enabled]),
  });
  return { control, groups, skills, level: () => level };
}

describe('the visual level', () => {
  it('is the stored level while the visualize group is on, else off', () => {
    expect(setup().control.current()).toBe('simple');
    expect(setup(['visualize']).control.current()).toBe('off');
  });

  it.each([
    // [chosen, group on after, stored level after, skill switch]
    ['detailed', true, 'detailed', true],
    ['off', false, 'simple', false],
  ] as const)('choosing %s', async (chosen, groupOn, stored, skillOn) => {
    const s = setup(chosen === 'off' ? [] : ['visualize']);
    await s.control.set(chosen);
    expect(s.groups.isGroupEnabled('visualize')).toBe(groupOn);
    expect(s.level()).toBe(stored);
    expect(s.skills).toEqual([['visualize', skillOn]]);
    expect(s.control.current()).toBe(groupOn ? stored : 'off');
  });
});
