/**
 * A comparison by a collator made on the first call. Making one loads the locale's collation
 * data (6-11 ms for the default locale in the desktop's engine), and module scope runs at
 * start-up, where no list is sorted yet.
 */
export function collatorCompare(
  locales?: string | string[],
  options?: Intl.CollatorOptions,
): (a: string, b: string) => number {
  let collator: Intl.Collator | undefined;
  return (a, b) => (collator ??= new Intl.Collator(locales, options)).compare(a, b);
}

/** File and folder names in natural order ("file2" before "file10"), case and accents aside. */
export const compareFileNames = collatorCompare(undefined, { numeric: true, sensitivity: 'base' });
