import type { Tree } from './bundle';

/**
 * Loads languages' texts on demand: one load per language shared by every caller while it runs
 * and kept once it succeeded (after `apply` took the texts); a failed load fails the callers
 * waiting on it with a message naming the language, and the next call loads again.
 */
export function languageLoader<L extends string>(
  load: (language: L) => Promise<Tree>,
  apply: (language: L, texts: Tree) => void,
): (language: L) => Promise<void> {
  const pending = new Map<L, Promise<void>>();
  return (language) => {
    let loading = pending.get(language);
    if (!loading) {
      loading = (async () => apply(language, await load(language)))().catch((error: unknown) => {
        pending.delete(language);
        const reason = error instanceof Error ? error.message : String(error);
        throw new Error(`Couldn't load the ${language} texts: ${reason}`, { cause: error });
      });
      pending.set(language, loading);
    }
    return loading;
  };
}
