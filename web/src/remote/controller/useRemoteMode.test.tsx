import { renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { remoteExtra } from './remoteClient';
import { idleRemoteMode } from './testing/idleRemoteMode';
import { useRemoteMode } from './useRemoteMode';

describe('useRemoteMode', () => {
  it('reads local mode as a ready link to an online peer', () => {
    const remote = idleRemoteMode();
    const { result } = renderHook(() => useRemoteMode(remote));
    expect(result.current).toEqual({
      mode: { kind: 'local' },
      peerOnline: true,
      socketReady: true,
      linkState: 'ready',
      phase: undefined,
    });
  });
});

describe('answers to the executor', () => {
  it.each([
    { kind: 'action' as const, extra: { scope: 'always' }, sent: { scope: 'session' } },
    { kind: 'action' as const, extra: { scope: 'session' }, sent: { scope: 'session' } },
    { kind: 'action' as const, extra: undefined, sent: { scope: 'once' } },
    { kind: 'action' as const, extra: { scope: 'toString' }, sent: { scope: 'once' } },
    { kind: 'shell' as const, extra: { remember: true }, sent: {} },
  ])('$kind with $extra grants at most this conversation', ({ kind, extra, sent }) => {
    expect(remoteExtra(kind, extra)).toEqual(sent);
  });
});
