import { act, render, screen } from '@testing-library/react';
import { Component, createElement, type ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import {
  lazySidePaneBody,
  registerSidePaneBody,
  registeredSidePaneKinds,
  sidePaneBody,
  subscribeSidePaneBodies,
  type SidePaneBody,
  type SidePaneBodyProps,
} from './paneBodies';

describe('side pane body registry', () => {
  it('offers registered kinds in the fixed order and removes only the body it registered', () => {
    const Terminal = () => null;
    const Files = () => null;
    const OtherFiles = () => null;
    const listener = vi.fn();
    const unsubscribe = subscribeSidePaneBodies(listener);
    const removeTerminal = registerSidePaneBody('terminal', Terminal);
    const removeFiles = registerSidePaneBody('files', Files);
    expect(registeredSidePaneKinds()).toEqual(['files', 'terminal']);
    const before = registeredSidePaneKinds();
    expect(registeredSidePaneKinds()).toBe(before);

    const removeOther = registerSidePaneBody('files', OtherFiles);
    removeFiles();
    expect(sidePaneBody('files')).toBe(OtherFiles);
    removeOther();
    removeTerminal();
    expect(registeredSidePaneKinds()).toEqual([]);
    expect(listener).toHaveBeenCalledTimes(5);
    unsubscribe();
  });
});

const props: SidePaneBodyProps = { sessionId: 's1', workspace: null, column: false, active: true };

const Loaded: SidePaneBody = ({ sessionId, active }) =>
  createElement('p', { 'data-testid': 'loaded' }, `${sessionId} ${active ? 'active' : 'idle'}`);

class Boundary extends Component<{ children: ReactNode }, { error: string | null }> {
  override state = { error: null as string | null };
  static getDerivedStateFromError(error: Error) {
    return { error: error.message };
  }
  override render() {
    return this.state.error ? createElement('p', { 'data-testid': 'failed' }, this.state.error) : this.props.children;
  }
}

describe('a body whose code loads on first show', () => {
  it('loads nothing until mounted, then once for every mount and preload, passing the props through', async () => {
    const load = vi.fn(() => Promise.resolve(Loaded));
    const Body = lazySidePaneBody(load);
    expect(load).not.toHaveBeenCalled();

    await act(async () => {
      render(createElement('div', null, createElement(Body, props), createElement(Body, { ...props, active: false })));
    });
    const shown = await screen.findAllByTestId('loaded');
    expect(shown.map((p) => p.textContent)).toEqual(['s1 active', 's1 idle']);
    await Body.preload();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('a preload fetches the code the first mount then uses', async () => {
    const load = vi.fn(() => Promise.resolve(Loaded));
    const Body = lazySidePaneBody(load);
    await Body.preload();
    expect(load).toHaveBeenCalledTimes(1);
    await act(async () => {
      render(createElement(Body, props));
    });
    expect((await screen.findByTestId('loaded')).textContent).toBe('s1 active');
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('a failed load reaches the error boundary and the next mount tries again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const load = vi
      .fn<() => Promise<SidePaneBody>>()
      .mockRejectedValueOnce(new Error('chunk missing'))
      .mockResolvedValue(Loaded);
    const Body = lazySidePaneBody(load);
    let view!: ReturnType<typeof render>;
    await act(async () => {
      view = render(createElement(Boundary, null, createElement(Body, props)));
    });
    expect((await screen.findByTestId('failed')).textContent).toBe('chunk missing');
    view.unmount();

    await act(async () => {
      render(createElement(Boundary, null, createElement(Body, props)));
    });
    expect((await screen.findByTestId('loaded')).textContent).toBe('s1 active');
    expect(load).toHaveBeenCalledTimes(2);
  });

  it('a failed preload leaves the next one free to try again', async () => {
    const load = vi
      .fn<() => Promise<SidePaneBody>>()
      .mockRejectedValueOnce(new Error('offline'))
      .mockResolvedValue(Loaded);
    const Body = lazySidePaneBody(load);
    await expect(Body.preload()).rejects.toThrow('offline');
    await expect(Body.preload()).resolves.toBeUndefined();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
