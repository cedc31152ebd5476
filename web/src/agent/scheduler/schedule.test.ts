import {
  canonicalClockText,
  deferToWindow,
  nextClockFireAt,
  parseClockText,
  parseExpiryText,
  parseIntervalText,
  storedWindow,
} from './schedule';

/** A local wall-clock instant. */
const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();

describe('interval grammar', () => {
  test.each<[string, string | null, string | null]>([
    ['1m', '1m', null],
    [' 5 M ', '5m', null],
    ['90s', '90s', null],
    ['2h', '2h', null],
    ['59s', null, 'Interval must be at least 60s (got 59s).'],
    ['0m', null, 'Interval must be greater than 0.'],
    ['every morning', null, 'Unrecognized interval "every morning". Only <number><s|m|h|d> is accepted'],
    ['5w', null, 'Unrecognized interval "5w"'],
  ])('%j', (input, text, error) => {
    if (error) expect(() => parseIntervalText(input)).toThrow(error);
    else expect(parseIntervalText(input).text).toBe(text);
  });

  test.each<[string | undefined, number | null | undefined]>([
    [undefined, undefined],
    ['  ', undefined],
    ['never', null],
    ['永不过期', null],
    ['0', null],
    ['30d', 30 * 86_400_000],
    ['2 h', 7_200_000],
  ])('expiry %j', (input, expected) => expect(parseExpiryText(input)).toBe(expected));
});

describe('clock grammar', () => {
  test.each<[string, string]>([
    ['Weekly@Mon-Wed 9:00', 'weekly@mon,tue,wed 09:00'],
    ['weekly@sat-mon 9:30', 'weekly@mon,sat,sun 09:30'],
    ['daily@20:00,8:00,08:00', 'daily@08:00,20:00'],
    ['monthly@15,1 08:00', 'monthly@1,15 08:00'],
    ['  DAILY@ 7:05 ', 'daily@07:05'],
  ])('%j is stored as %j', (input, canonical) => expect(canonicalClockText(parseClockText(input))).toBe(canonical));

  test.each<[string, string]>([
    ['hourly@5', 'Unrecognized clock schedule "hourly@5". Canonical forms:'],
    ['weekly@mon', 'weekly needs two parts, "weekday + time" (got "weekly@mon")'],
    ['monthly@1 2 08:00', 'monthly needs two parts, "day + time"'],
    ['daily@8', 'Unrecognized time "8" (from "daily@8")'],
    ['daily@24:00', 'Time "24:00" is out of range: hours 0-23, minutes 0-59.'],
    ['weekly@1 09:00', 'Unrecognized weekday "1" (from "weekly@1 09:00")'],
    ['monthly@32 08:00', 'Day of month "32" is out of range: 1-31.'],
    ['monthly@x 08:00', 'Unrecognized day of month "x"'],
  ])('%j is refused', (input, error) => expect(() => parseClockText(input)).toThrow(error));
});

describe('next clock fire', () => {
  test.each<[string, string, number, number[]]>([
    // 2026-03-13 is a Friday: Saturday, Sunday, Monday at 09:30, then Saturday again.
    [
      'weekly@sat-mon fires Saturday to Monday',
      'weekly@sat-mon 9:30',
      local(2026, 3, 13, 12),
      [local(2026, 3, 14, 9, 30), local(2026, 3, 15, 9, 30), local(2026, 3, 16, 9, 30), local(2026, 3, 21, 9, 30)],
    ],
    [
      'monthly@31 fires on the last day of April',
      'monthly@31 08:00',
      local(2026, 4, 1),
      [local(2026, 4, 30, 8), local(2026, 5, 31, 8)],
    ],
    [
      'monthly@30,31 fires once in February',
      'monthly@30,31 08:00',
      local(2026, 2, 1),
      [local(2026, 2, 28, 8), local(2026, 3, 30, 8), local(2026, 3, 31, 8)],
    ],
    [
      'a daily task at 08:00 created at 08:00:00.000 fires the next day',
      'daily@08:00',
      local(2026, 3, 10, 8),
      [local(2026, 3, 11, 8)],
    ],
    ['two times a day', 'daily@08:00,20:00', local(2026, 3, 10, 9), [local(2026, 3, 10, 20), local(2026, 3, 11, 8)]],
  ])('%s', (_, clock, from, expected) => {
    const schedule = parseClockText(clock);
    const got: number[] = [];
    let at = from;
    for (const _e of expected) {
      at = nextClockFireAt(schedule, at);
      got.push(at);
    }
    expect(got.map((t) => new Date(t).toString())).toEqual(expected.map((t) => new Date(t).toString()));
  });
});

describe('daily windows', () => {
  const overnight = storedWindow({ windowStart: '22:00', windowEnd: '06:00' })!;
  test.each<[string, number, number]>([
    [
      'created at 12:00, 10m later lies outside: the window opens at 22:00',
      local(2026, 3, 10, 12, 10),
      local(2026, 3, 10, 22),
    ],
    ['created at 05:55, 06:05 lies outside: 22:00 the same day', local(2026, 3, 10, 6, 5), local(2026, 3, 10, 22)],
    ['06:00 is the last minute inside', local(2026, 3, 10, 6, 0), local(2026, 3, 10, 6, 0)],
    ['23:30 is inside', local(2026, 3, 10, 23, 30), local(2026, 3, 10, 23, 30)],
  ])('%s', (_, at, expected) => expect(deferToWindow(overnight, at)).toBe(expected));

  test('a day window after its end defers to tomorrow; a broken stored window counts as none', () => {
    const day = storedWindow({ windowStart: '08:00', windowEnd: '20:00' });
    expect(deferToWindow(day, local(2026, 3, 10, 20, 1))).toBe(local(2026, 3, 11, 8));
    expect(storedWindow({ windowStart: '08:00', windowEnd: '08:00' })).toBeUndefined();
    expect(storedWindow({ windowStart: '8', windowEnd: '20:00' })).toBeUndefined();
  });
});
