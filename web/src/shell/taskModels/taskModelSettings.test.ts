import { valuesOfPrefs } from './taskModelSettings';

describe("a controlled computer's task model values", () => {
  it('reads routes with a kind and text values; anything else reads as unset', () => {
    const prefs = JSON.parse(
      JSON.stringify({
        taskModels: {
          explore: { kind: 'fixed', model: 'm', groupCode: 'g' },
          gui: { kind: 'current' },
          compaction: 'fast',
          guardian: { model: 'no-kind' },
        },
        taskModelsSeen: 'explore=m@g',
        imageModel: 'img',
        imageModelGroup: 7,
        videoModel: null,
        webSearchEngine: 'google',
      }),
    ) as Record<string, unknown>;
    expect(valuesOfPrefs(prefs)).toEqual({
      taskModels: { explore: { kind: 'fixed', model: 'm', groupCode: 'g' }, gui: { kind: 'current' } },
      taskModelsSeen: 'explore=m@g',
      imageModel: 'img',
      imageModelGroup: undefined,
      videoModel: undefined,
      videoModelGroup: undefined,
      webSearchEngine: 'google',
    });
  });

  it.each([
    ['no document yet', undefined],
    ['a list instead of a map', { taskModels: [{ kind: 'current' }] }],
  ])('%s gives no routes', (_case, prefs) => {
    expect(valuesOfPrefs(prefs as Record<string, unknown> | undefined).taskModels).toEqual({});
  });

  it('a "__proto__" task from the peer is not taken as a route', () => {
    const prefs = JSON.parse('{"taskModels":{"__proto__":{"kind":"fixed","model":"x"}}}') as Record<string, unknown>;
    const { taskModels } = valuesOfPrefs(prefs);
    expect(Object.getPrototypeOf(taskModels)).toBe(Object.prototype);
    expect(Object.keys(taskModels)).toEqual([]);
  });
});
