/**
 * A piece of the page built from code loaded on first need: one load shared by every caller
 * while it runs, kept once it succeeded; a failed load fails the callers waiting on it and the
 * next call loads again.
 */
export function onDemand<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | null = null;
  return () => {
    pending ??= (async () => load())().catch((error: unknown) => {
      pending = null;
      throw error;
    });
    return pending;
  };
}
