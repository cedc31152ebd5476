import { clockTime, formatTransferSize, platformName, shortDuration } from './remoteFormat';

test.each([
  [0, '0s'],
  [59_999, '59s'],
  [60_000, '1m 0s'],
  [3_599_000, '59m 59s'],
  [3_600_000, '1h 0m'],
  [7_530_000, '2h 5m'],
  [-5_000, '0s'],
])('%i ms is "%s"', (ms, text) => {
  expect(shortDuration(ms)).toBe(text);
});

test.each([
  [0, '0 B'],
  [1023, '1023 B'],
  [1024, '1 KB'],
  [1_048_575, '1024 KB'],
  [1_048_576, '1.0 MB'],
  [1_572_864, '1.5 MB'],
])('%i bytes is "%s"', (bytes, text) => {
  expect(formatTransferSize(bytes)).toBe(text);
});

test.each([
  ['macos', 'macOS'],
  ['linux', 'Linux'],
  ['ios', 'iOS'],
  ['haiku', 'haiku'],
])('platform %s is named %s', (platform, name) => {
  expect(platformName(platform)).toBe(name);
});

describe('clock times', () => {
  const afternoon = new Date(2026, 2, 5, 15, 4, 9).getTime();
  test.each([
    ['today in English', afternoon, 'en-US', /^03:04:09\sPM$/],
    ['today in Chinese, 24-hour', afternoon, 'zh-CN', /^15:04:09$/],
    ['yesterday carries the date', afternoon - 86_400_000, 'en-US', /^03\/04,? 03:04:09\sPM$/],
  ])('%s', (_name, at, language, pattern) => {
    expect(clockTime(at, afternoon + 60_000, language)).toMatch(pattern);
  });
});
