import { uiStore } from '../../../core/settings/uiStore';
import { installVisualLevelControl, localVisualLevelControl, visualLevelControl } from './levelControl';

function groups(on = true) {
  const listeners = new Set<() => void>();
  let enabled = on;
  return {
    isGroupEnabled: () => enabled,
    setGroupEnabled: (_id: 'visualize', next: boolean) => {
      enabled = next;
      for (const l of listeners) l();
    },
    onChange: (l: () => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
  };
}

describe('the visualization level', () => {
  it('is "off" while the tool group is off, and choosing a level stores it and turns the group on', async () => {
    uiStore.getState().setVisualLevel('simple');
    const g = groups(false);
    const remove = installVisualLevelControl(localVisualLevelControl(g));
    expect(visualLevelControl().effective()).toBe('off');
    await visualLevelControl().choose('detailed');
    expect(g.isGroupEnabled()).toBe(true);
    expect(uiStore.getState().visualLevel).toBe('detailed');
    expect(visualLevelControl().effective()).toBe('detailed');
    // "off" turns the group off and keeps the stored level for later.
    await visualLevelControl().choose('off');
    expect(g.isGroupEnabled()).toBe(false);
    expect(uiStore.getState().visualLevel).toBe('detailed');
    remove();
    expect(visualLevelControl().effective()).toBe('detailed');
  });

  it('switches the visualize skill along with the group', async () => {
    const g = groups(false);
    const skill: [string, boolean][] = [];
    const remove = installVisualLevelControl(localVisualLevelControl(g, async (id, on) => void skill.push([id, on])));
    await visualLevelControl().choose('simple');
    await visualLevelControl().choose('off');
    expect(skill).toEqual([
      ['visualize', true],
      ['visualize', false],
    ]);
    expect(g.isGroupEnabled()).toBe(false);
    remove();
  });
});
