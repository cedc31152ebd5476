import { formatCreditsCompact, isLowBalance } from './creditFormat';

test.each([
  [0, 'en-US', '0'],
  [0.345, 'en-US', '0.34'],
  [0.5, 'en-US', '0.50'],
  [7, 'en-US', '7'],
  [7.256, 'en-US', '7.26'],
  [42.25, 'en-US', '42.3'],
  [999, 'en-US', '999'],
  [1999, 'en-US', '2K'],
  [1234, 'en-US', '1.23K'],
  [12_345, 'en-US', '12.3K'],
  [123_456, 'en-US', '123.5K'],
  [2_500_000, 'en-US', '2.5M'],
  [12_345, 'zh-CN', '1.23万'],
])('%d in %s is "%s"', (amount, language, text) => {
  expect(formatCreditsCompact(amount, language)).toBe(text);
});

test.each([
  [1999, true],
  [2000, false],
  [0, true],
])('a balance of %d is low: %s', (tokens, low) => {
  expect(isLowBalance(tokens)).toBe(low);
});
