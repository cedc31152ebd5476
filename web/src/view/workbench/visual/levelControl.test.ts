import { uiStore } from '../../../core/settings/uiStore';
import { act, renderHook } from '@testing-library/react';
import { createElement, type ReactNode } from 'react';
import { ServicesProvider } from '../../services/ServicesProvider';
import { viewServicesOver } from '../workspace/testing/panelFixtures';
import { localVisualLevelControl } from './levelControl';
import { useVisualLevel } from './useVisualLevel';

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
    const control = localVisualLevelControl(g);
    expect(control.effective()).toBe('off');
    await control.choose('detailed');
    expect(g.isGroupEnabled()).toBe(true);
    expect(uiStore.getState().visualLevel).toBe('detailed');
    expect(control.effective()).toBe('detailed');
    // "off" turns the group off and keeps the stored level for later.
    await control.choose('off');
    expect(g.isGroupEnabled()).toBe(false);
    expect(uiStore.getState().visualLevel).toBe('detailed');
    g.setGroupEnabled('visualize', true);
    expect(control.effective()).toBe('detailed');
  });

  it('switches the visualize skill along with the group', async () => {
    const g = groups(false);
    const skill: [string, boolean][] = [];
    const control = localVisualLevelControl(g, async (id, on) => void skill.push([id, on]));
    await control.choose('simple');
    await control.choose('off');
    expect(skill).toEqual([
      ['visualize', true],
      ['visualize', false],
    ]);
    expect(g.isGroupEnabled()).toBe(false);
  });
});

describe('the chip’s level from the page’s control', () => {
  it('follows the control it is handed: the group switched off shows "off", back on the stored level', () => {
    uiStore.getState().setVisualLevel('simple');
    const g = groups(true);
    const services = viewServicesOver(undefined, { visualLevelChoice: localVisualLevelControl(g) });
    const { result } = renderHook(() => useVisualLevel(), {
      wrapper: ({ children }: { children: ReactNode }) => createElement(ServicesProvider, { services }, children),
    });
    expect(result.current).toBe('simple');
    act(() => g.setGroupEnabled('visualize', false));
    expect(result.current).toBe('off');
    act(() => g.setGroupEnabled('visualize', true));
    expect(result.current).toBe('simple');
  });
});
