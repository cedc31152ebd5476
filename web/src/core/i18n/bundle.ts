/** A language's texts: namespaces of nested groups and strings. */
export type Tree = { [key: string]: string | Tree };

function mergeInto(target: Tree, source: Tree, where: string): void {
  for (const [key, value] of Object.entries(source)) {
    const current = target[key];
    if (typeof value === 'object' && value !== null) {
      if (current === undefined) target[key] = {};
      else if (typeof current === 'string') throw new Error(`locale key ${where}${key} is both a text and a group`);
      mergeInto(target[key] as Tree, value, `${where}${key}.`);
    } else {
      if (current !== undefined) throw new Error(`locale key ${where}${key} is defined twice`);
      target[key] = value;
    }
  }
}

/**
 * One language's texts: its base file with the feature areas' files merged over it, in path
 * order. Feature areas keep their texts in "locales/<area>.<language>.json", holding whole
 * namespaces or parts of them.
 */
export function bundle(base: Tree, fragments: Record<string, Tree>): Tree {
  const merged: Tree = structuredClone(base);
  for (const [, tree] of Object.entries(fragments).sort(([a], [b]) => a.localeCompare(b))) mergeInto(merged, tree, '');
  return merged;
}
