import type { ThinkingEffort } from './types';

/** Effort levels from weakest to strongest; "none" is not a level. */
export const EFFORT_LEVELS = ['low', 'medium', 'high', 'xhigh', 'max'] as const;
export type EffortLevel = (typeof EFFORT_LEVELS)[number];

/** The next weaker level; nothing below "low" (and nothing for values that are not levels). */
export function lowerEffort(effort: string | undefined): EffortLevel | undefined {
  const index = EFFORT_LEVELS.indexOf(effort as EffortLevel);
  return index > 0 ? EFFORT_LEVELS[index - 1] : undefined;
}

/** Any level above "low" becomes "low"; other values pass through. */
export function capEffortAtLow<T extends ThinkingEffort | undefined>(effort: T): T | 'low' {
  return EFFORT_LEVELS.indexOf(effort as EffortLevel) > 0 ? 'low' : effort;
}
