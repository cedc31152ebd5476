import { act, cleanup, renderHook } from '@testing-library/react';
import { backgroundRuns } from '../../../model/service/backgroundRuns';
import { servicesWrapper } from '../workspace/testing/panelFixtures';
import { useBackgroundTaskCount } from './backgroundTaskCount';

afterEach(() => {
  cleanup();
  for (const run of backgroundRuns.list()) backgroundRuns.remove(run.runId);
});

const run = (runId: string, kind: 'background' | 'monitor') => ({
  runId,
  kind,
  sessionId: 's1',
  description: '',
  command: '',
  wakeAgent: false,
  startedAt: 0,
});

describe('useBackgroundTaskCount', () => {
  test('follows the registry, and lists tasks only while shell commands went to the background', async () => {
    const list = vi.fn(async () => [{ runId: 'moved', sessionId: 's1', finished: false }]);
    const { result, rerender } = renderHook(({ ids }) => useBackgroundTaskCount('s1', ids, list), {
      initialProps: { ids: [] as string[] },
      wrapper: servicesWrapper(),
    });
    expect(result.current).toEqual({ commands: 0, monitors: 0, total: 0 });
    expect(list).not.toHaveBeenCalled();

    act(() => backgroundRuns.register(run('mon', 'monitor')));
    expect(result.current).toEqual({ commands: 0, monitors: 1, total: 1 });

    rerender({ ids: ['moved'] });
    await vi.waitFor(() => expect(result.current).toEqual({ commands: 1, monitors: 1, total: 2 }));
    expect(list).toHaveBeenCalled();
  });
});
