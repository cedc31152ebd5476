import { FollowState, type ScrollFigures } from './follow';

// A scroll box of 1,000 px of content seen through 400 px: its end is at 600.
const box = (scrollTop: number, scrollHeight = 1000, clientHeight = 400): ScrollFigures => ({
  scrollTop,
  scrollHeight,
  clientHeight,
});

type Step = ['scroll', ScrollFigures] | ['resize', ScrollFigures, number | null] | ['resume'];

describe('following the newest content of the chat', () => {
  test.each<[string, Step[], boolean]>([
    ['the content grows while at the bottom: the view goes to the new end', [['resize', box(600, 1200), 800]], true],
    [
      'the reader scrolls up: the view stays where the reader put it',
      [
        ['resize', box(0), 600],
        ['scroll', box(600)],
        ['scroll', box(300)],
        ['resize', box(300, 1400), null],
      ],
      false,
    ],
    [
      'a small move up within the slack keeps following',
      [
        ['resize', box(0), 600],
        ['scroll', box(600)],
        ['scroll', box(590)],
        ['resize', box(590, 1100), 700],
      ],
      true,
    ],
    [
      'the reader scrolls back to the bottom: following resumes',
      [
        ['resize', box(0), 600],
        ['scroll', box(600)],
        ['scroll', box(100)],
        ['scroll', box(590, 1000)],
        ['resize', box(590, 1300), 900],
      ],
      true,
    ],
    [
      'the content grows before the view moved: no stop, the reader did not scroll up',
      [
        ['resize', box(0), 600],
        ['scroll', box(600, 2000)],
        ['resize', box(600, 2000), 1600],
      ],
      true,
    ],
    [
      'the content shrinks and pulls the view up with it: still at the bottom, still following',
      [
        ['resize', box(0), 600],
        ['scroll', box(600)],
        ['scroll', box(400, 800)],
      ],
      true,
    ],
    [
      'a new message after the reader scrolled away follows again',
      [['resize', box(0), 600], ['scroll', box(600)], ['scroll', box(50)], ['resume'], ['resize', box(50, 1200), 800]],
      true,
    ],
    ['content shorter than the view: nothing to move', [['resize', box(0, 300), null]], true],
    ['already at the end: nothing to move', [['resize', box(600), null]], true],
  ])('%s', (_name, steps, following) => {
    const state = new FollowState();
    for (const step of steps) {
      if (step[0] === 'scroll') state.scrolled(step[1]);
      else if (step[0] === 'resize') expect(state.resized(step[1])).toBe(step[2]);
      else state.resume();
    }
    expect(state.following).toBe(following);
  });

  test('a scroll that keeps following while moving down does not measure the content', () => {
    const state = new FollowState();
    state.resized(box(0));
    const reads: string[] = [];
    const figures = {
      get scrollTop() {
        return 620;
      },
      get scrollHeight() {
        reads.push('scrollHeight');
        return 1000;
      },
      get clientHeight() {
        reads.push('clientHeight');
        return 400;
      },
    };
    expect(state.scrolled(figures)).toBe(true);
    expect(reads).toEqual([]);
  });
});
