/**
 * The scheduler's grammars and clock arithmetic: intervals ("5m"), expiries ("30d", "never"), clock
 * schedules ("daily@08:00", "weekly@mon-fri 09:00", "monthly@1,15 08:00"), daily windows, and the
 * next trigger after an instant. All clock rules use the local wall clock.
 */

const UNIT_MS: Record<string, number> = { s: 1_000, m: 60_000, h: 3_600_000, d: 86_400_000 };
export const DAY_MS = 86_400_000;
export const MIN_INTERVAL_MS = 60_000;

export interface IntervalText {
  ms: number;
  text: string;
}

/** "<digits><s|m|h|d>", blanks anywhere ignored; at least 60 s. */
export function parseIntervalText(input: string): IntervalText {
  const text = input.trim().toLowerCase().replace(/\s+/g, '');
  const match = /^(\d+)([smhd])$/.exec(text);
  if (!match)
    throw new Error(
      `Unrecognized interval "${input}". Only <number><s|m|h|d> is accepted, e.g. 60s / 5m / 2h / 1d. When the user says something like "every morning", convert it to the canonical form yourself; if you cannot work it out, ask them how often it should run.`,
    );
  const ms = Number(match[1]) * UNIT_MS[match[2]!]!;
  if (ms === 0) throw new Error('Interval must be greater than 0.');
  if (ms < MIN_INTERVAL_MS)
    throw new Error(
      `Interval must be at least 60s (got ${text}). Every trigger is a real, billed conversation turn; firing too often burns credits.`,
    );
  return { ms, text };
}

/** undefined: the default; null: never expires; else milliseconds. */
export function parseExpiryText(input: string | undefined | null): number | null | undefined {
  if (input === undefined || input === null || !input.trim()) return undefined;
  const trimmed = input.trim().toLowerCase();
  if (['never', 'none', '0', '永不过期', '不过期'].includes(trimmed)) return null;
  const match = /^(\d+)([smhd])$/.exec(trimmed.replace(/\s+/g, ''));
  if (!match)
    throw new Error(`Unrecognized expiry "${input}". Accepts <number><s|m|h|d> (e.g. 30d), or never for no expiry.`);
  return Number(match[1]) * UNIT_MS[match[2]!]!;
}

export interface ClockSchedule {
  kind: 'daily' | 'weekly' | 'monthly';
  /** Minutes after midnight, unique, ascending. */
  times: number[];
  /** Weekly: 1 = Monday … 7 = Sunday. */
  days?: number[];
  /** Monthly: 1–31. */
  dates?: number[];
}

export const DAY_NAMES = ['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'] as const;

export function isClockText(text: string): boolean {
  return /^(daily|weekly|monthly)@/i.test(text.trim());
}

const uniqueSorted = (list: number[]) => [...new Set(list)].sort((a, b) => a - b);

function parseTimes(list: string, whole: string): number[] {
  return uniqueSorted(
    list.split(',').map((raw) => {
      const item = raw.trim();
      const match = /^(\d{1,2}):(\d{2})$/.exec(item);
      if (!match)
        throw new Error(
          `Unrecognized time "${item}" (from "${whole}"). Only 24-hour HH:mm is accepted, e.g. 08:00; separate multiple times with commas.`,
        );
      const h = Number(match[1]);
      const m = Number(match[2]);
      if (h > 23 || m > 59) throw new Error(`Time "${item}" is out of range: hours 0-23, minutes 0-59.`);
      return h * 60 + m;
    }),
  );
}

function parseDays(list: string, whole: string): number[] {
  const days: number[] = [];
  const bad = (item: string) =>
    new Error(
      `Unrecognized weekday "${item}" (from "${whole}"). Only mon/tue/wed/thu/fri/sat/sun are accepted (no numbers: the 0=Sunday and 1=Monday conventions cannot be told apart); write a range as mon-fri and separate multiple with commas.`,
    );
  for (const raw of list.split(',')) {
    const item = raw.trim().toLowerCase();
    const range = /^([a-z]+)-([a-z]+)$/.exec(item);
    if (range) {
      const from = DAY_NAMES.indexOf(range[1] as (typeof DAY_NAMES)[number]);
      const to = DAY_NAMES.indexOf(range[2] as (typeof DAY_NAMES)[number]);
      if (from < 0 || to < 0) throw bad(item);
      // Forward from the first day, wrapping past Sunday: fri-mon is Friday to Monday.
      for (let d = from; ; d = (d + 1) % 7) {
        days.push(d + 1);
        if (d === to) break;
      }
      continue;
    }
    const index = DAY_NAMES.indexOf(item as (typeof DAY_NAMES)[number]);
    if (index < 0) throw bad(item);
    days.push(index + 1);
  }
  return uniqueSorted(days);
}

function parseDates(list: string, whole: string): number[] {
  return uniqueSorted(
    list.split(',').map((raw) => {
      const item = raw.trim();
      if (!/^\d{1,2}$/.test(item))
        throw new Error(
          `Unrecognized day of month "${item}" (from "${whole}"). Only numbers 1-31 are accepted; separate multiple with commas, e.g. monthly@1,15 08:00.`,
        );
      const date = Number(item);
      if (date < 1 || date > 31) throw new Error(`Day of month "${item}" is out of range: 1-31.`);
      return date;
    }),
  );
}

export function parseClockText(input: string): ClockSchedule {
  const text = input.trim().toLowerCase();
  const at = text.indexOf('@');
  const kind = at > 0 ? text.slice(0, at) : '';
  const rest = text.slice(at + 1).trim();
  if (kind === 'daily') return { kind, times: parseTimes(rest, input) };
  if (kind === 'weekly' || kind === 'monthly') {
    const parts = rest.split(/\s+/).filter(Boolean);
    if (parts.length !== 2)
      throw new Error(
        kind === 'weekly'
          ? `weekly needs two parts, "weekday + time" (got "${input}"), e.g. weekly@mon 09:00, weekly@mon,fri 09:00, weekly@mon-fri 09:00.`
          : `monthly needs two parts, "day + time" (got "${input}"), e.g. monthly@1 08:00, monthly@1,15 08:00.`,
      );
    const times = parseTimes(parts[1]!, input);
    return kind === 'weekly'
      ? { kind, days: parseDays(parts[0]!, input), times }
      : { kind, dates: parseDates(parts[0]!, input), times };
  }
  throw new Error(
    `Unrecognized clock schedule "${input}". Canonical forms: daily@08:00 / weekly@mon 09:00 / monthly@1 08:00.`,
  );
}

export function hhmm(minute: number): string {
  return `${String(Math.floor(minute / 60)).padStart(2, '0')}:${String(minute % 60).padStart(2, '0')}`;
}

export function canonicalClockText(schedule: ClockSchedule): string {
  const times = schedule.times.map(hhmm).join(',');
  if (schedule.kind === 'daily') return `daily@${times}`;
  if (schedule.kind === 'weekly')
    return `weekly@${(schedule.days ?? []).map((d) => DAY_NAMES[d - 1]).join(',')} ${times}`;
  return `monthly@${(schedule.dates ?? []).join(',')} ${times}`;
}

function daysInMonth(year: number, month: number): number {
  return new Date(year, month + 1, 0).getDate();
}

function dayMatches(schedule: ClockSchedule, day: Date): boolean {
  if (schedule.kind === 'daily') return true;
  if (schedule.kind === 'weekly') return (schedule.days ?? []).includes(((day.getDay() + 6) % 7) + 1);
  // A date past the month's end fires on its last day (31 → 30 April).
  const last = daysInMonth(day.getFullYear(), day.getMonth());
  return (schedule.dates ?? []).some((date) => Math.min(date, last) === day.getDate());
}

/** The first clock instant strictly after `after`, within 62 days; else a day later. */
export function nextClockFireAt(schedule: ClockSchedule, after: number): number {
  const start = new Date(after);
  for (let offset = 0; offset < 62; offset += 1) {
    const day = new Date(start.getFullYear(), start.getMonth(), start.getDate() + offset);
    if (!dayMatches(schedule, day)) continue;
    for (const minute of schedule.times) {
      const at = new Date(
        day.getFullYear(),
        day.getMonth(),
        day.getDate(),
        Math.floor(minute / 60),
        minute % 60,
      ).getTime();
      if (at > after) return at;
    }
  }
  return after + DAY_MS;
}

// --- Daily windows (interval tasks). ----------------------------------------------------------

export interface DailyWindow {
  start: number;
  end: number;
}

/** One window end as "HH:mm"; errors name the text. */
export function parseWindowTime(input: string): string {
  const text = input.trim();
  const match = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!match) throw new Error(`Unrecognized time "${input}". Only 24-hour HH:mm is accepted, e.g. 08:00 / 20:30.`);
  const h = Number(match[1]);
  const m = Number(match[2]);
  if (h > 23 || m > 59) throw new Error(`Time "${input}" is out of range: hours 0-23, minutes 0-59.`);
  return hhmm(h * 60 + m);
}

/** Both ends or neither; equal ends refused. Answers the stored pair or none. */
export function parseWindow(
  start: string | undefined | null,
  end: string | undefined | null,
): { windowStart: string; windowEnd: string } | undefined {
  const hasStart = !!start?.trim();
  const hasEnd = !!end?.trim();
  if (!hasStart && !hasEnd) return undefined;
  if (!hasStart || !hasEnd)
    throw new Error('A window needs both a start and an end (or clear both to restore all-day).');
  const windowStart = parseWindowTime(start!);
  const windowEnd = parseWindowTime(end!);
  if (windowStart === windowEnd)
    throw new Error("The window's start and end cannot be the same. To allow firing all day, don't set a window.");
  return { windowStart, windowEnd };
}

/** A stored window; one that does not parse or whose ends are equal counts as none. */
export function storedWindow(task: { windowStart?: string; windowEnd?: string }): DailyWindow | undefined {
  try {
    const parsed = parseWindow(task.windowStart, task.windowEnd);
    if (!parsed) return undefined;
    const [sh, sm] = parsed.windowStart.split(':').map(Number);
    const [eh, em] = parsed.windowEnd.split(':').map(Number);
    return { start: sh! * 60 + sm!, end: eh! * 60 + em! };
  } catch {
    return undefined;
  }
}

function minuteOfDay(at: number): number {
  const d = new Date(at);
  return d.getHours() * 60 + d.getMinutes();
}

/** The end minute is inside; a window with start > end spans midnight. */
export function inWindow(window: DailyWindow, at: number): boolean {
  const m = minuteOfDay(at);
  return window.start <= window.end ? m >= window.start && m <= window.end : m >= window.start || m <= window.end;
}

/** `at` when inside (or no window); else today's window start when later, else tomorrow's. */
export function deferToWindow(window: DailyWindow | undefined, at: number): number {
  if (!window || inWindow(window, at)) return at;
  const d = new Date(at);
  const today = new Date(
    d.getFullYear(),
    d.getMonth(),
    d.getDate(),
    Math.floor(window.start / 60),
    window.start % 60,
  ).getTime();
  if (today > at) return today;
  return new Date(
    d.getFullYear(),
    d.getMonth(),
    d.getDate() + 1,
    Math.floor(window.start / 60),
    window.start % 60,
  ).getTime();
}
