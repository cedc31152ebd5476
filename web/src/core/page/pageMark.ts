/**
 * Names a moment in the page's performance timeline ("qv:" marks), so a benchmark driving the
 * real app can tell where the time between two things it sees went. Costs a few microseconds;
 * does nothing where the timeline is missing.
 */
export function pageMark(name: string): void {
  try {
    globalThis.performance?.mark?.(`qv:${name}`);
  } catch {
    // an engine without user timing
  }
}
