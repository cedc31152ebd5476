import { thinkDuration, thinkTimesTracker } from './thinkTimes';

describe('thinkTimesTracker', () => {
  test('a block opens when its tag streams in and ends when its close tag arrives', () => {
    const track = thinkTimesTracker();
    expect(track('', 0)).toEqual([]);
    const opened = track('<think>let me', 1000);
    expect(opened).toEqual([{ start: 1000 }]);
    // More reasoning without a tag: the same list comes back.
    expect(track('<think>let me see what', 1500)).toBe(opened);
    expect(track('<think>let me see what</think>The answer', 3200)).toEqual([{ start: 1000, end: 3200 }]);
    expect(thinkDuration(track('<think>let me see what</think>The answer is 4', 4000)[0])).toBe(2200);
  });

  test('a second block after a tool marker gets its own entry; a rewritten text drops extra entries', () => {
    const track = thinkTimesTracker();
    track('<think>a</think>', 10);
    track('<think>a</think><tool_use id="1" name="grep"/>', 20);
    expect(track('<think>a</think><tool_use id="1" name="grep"/><think>b', 30)).toEqual([
      { start: 10, end: 10 },
      { start: 30 },
    ]);
    expect(track('<think>a</think><tool_use id="1" name="grep"/><think>b</think>done', 90)).toEqual([
      { start: 10, end: 10 },
      { start: 30, end: 90 },
    ]);
    expect(track('plain answer', 100)).toEqual([]);
  });

  test('a close tag split over two updates still ends the block', () => {
    const track = thinkTimesTracker();
    track('<think>thinking</thi', 100);
    expect(track('<think>thinking</think>ok', 700)).toEqual([{ start: 100, end: 700 }]);
  });

  test('a tag quoted in code is no block', () => {
    const track = thinkTimesTracker();
    expect(track('use `<think>` in prompts', 5)).toEqual([]);
  });

  test('times from before a reload are kept, and an open one is closed at its start', () => {
    const track = thinkTimesTracker([{ start: 100, end: 400 }, { start: 500 }]);
    expect(track('<think>a</think>x<think>b</think>y', 9000)).toEqual([
      { start: 100, end: 400 },
      { start: 500, end: 500 },
    ]);
  });

  test('a duration counts only a block that ended after it started', () => {
    expect(thinkDuration({ start: 5 })).toBeUndefined();
    expect(thinkDuration({ start: 5, end: 5 })).toBeUndefined();
  });
});
