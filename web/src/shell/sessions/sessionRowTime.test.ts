import { localDateTime } from './SessionRow';

// The row's tooltip writes its time as the engine's own toLocaleString does, from one formatter.
test.each([0, 86_399_999, 1_766_016_000_000, 1_797_528_077_162, -1_000])('%d reads as toLocaleString', (ms) => {
  expect(localDateTime(ms)).toBe(new Date(ms).toLocaleString());
});
