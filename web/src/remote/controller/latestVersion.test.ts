import {
  createLatestVersionReader,
  isVersionBehind,
  LATEST_VERSION_RETRY_MS,
  LATEST_VERSION_TTL_MS,
  platformKeyOf,
} from './latestVersion';

test.each([
  ['linux', 'linux'],
  ['Linux', 'linux'],
  ['macos', 'mac_apple'],
  ['windows', 'windows'],
  ['android', 'android'],
  ['ios', 'mac_apple'],
  [undefined, 'mac_apple'],
])('the download key of %s is %s', (platform, key) => {
  expect(platformKeyOf(platform)).toBe(key);
});

test.each([
  ['1.2.0', '1.3.0', true],
  ['1.2.9', '1.10.0', true],
  ['1.3.0', '1.3.0', false],
  ['1.4.0', '1.3.0', false],
  ['1.3', '1.3.0', false],
  ['1.3.0-beta', '1.3.1', true],
  [undefined, '1.3.0', false],
  ['1.3.0', undefined, false],
])('%s is behind %s: %s', (current, latest, expected) => {
  expect(isVersionBehind(current, latest)).toBe(expected);
});

describe('the latest version read', () => {
  let now = 0;
  const clock = () => now;

  test('one read at a time; a success is kept for 10 minutes', async () => {
    const read = vi.fn(async (key: string) => ({ version: key === 'linux' ? '2.0.0' : '1.0.0' }));
    const reader = createLatestVersionReader(read, clock);
    const [a, b] = await Promise.all([reader.refresh('linux'), reader.refresh('linux')]);
    expect([a, b, reader.get('linux')]).toEqual(['2.0.0', '2.0.0', '2.0.0']);
    expect(read).toHaveBeenCalledTimes(1);
    expect(read).toHaveBeenCalledWith('linux');
    now += LATEST_VERSION_TTL_MS - 1;
    await reader.refresh('linux');
    expect(read).toHaveBeenCalledTimes(1);
    now += 1;
    await reader.refresh('linux');
    expect(read).toHaveBeenCalledTimes(2);
  });

  test.each([
    ['a rejected read', () => Promise.reject(new Error('down'))],
    ['an answer without a version', () => Promise.resolve({ version: '' })],
  ])('%s is unknown and retried after 30 seconds', async (_name, failing) => {
    now = 0;
    const read = vi.fn(failing);
    const reader = createLatestVersionReader(read, clock);
    expect(await reader.refresh('linux')).toBeUndefined();
    now += LATEST_VERSION_RETRY_MS - 1;
    await reader.refresh('linux');
    expect(read).toHaveBeenCalledTimes(1);
    now += 1;
    read.mockImplementation(() => Promise.resolve({ version: '3.1.0' }));
    expect(await reader.refresh('linux')).toBe('3.1.0');
    expect(read).toHaveBeenCalledTimes(2);
  });

  test('listeners hear each answer', async () => {
    const reader = createLatestVersionReader(async () => ({ data: { version: '1.5.0' } }), clock);
    const heard: (string | undefined)[] = [];
    reader.subscribe(() => heard.push(reader.get('windows')));
    await reader.refresh('windows');
    expect(heard).toEqual(['1.5.0']);
  });
});
