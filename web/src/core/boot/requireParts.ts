/**
 * The composition root hands each layer one record of the services it needs. A record with a part
 * left out fails here, at start, naming the part, instead of as an undefined at its first use deep
 * inside a turn or a screen. A part given as null says "none here" on purpose (no import service
 * without a desktop host, say) and passes.
 */

/** Every part of a layer's record, listed once; the type makes the list complete. */
export type PartNames<T> = { readonly [K in keyof Required<T>]: true };

export function requireParts<T extends object>(layer: string, parts: T | null | undefined, names: PartNames<T>): T {
  if (!parts) throw new Error(`${layer} wiring: no services were handed over`);
  const record = parts as Record<string, unknown>;
  const missing = Object.keys(names).filter((name) => record[name] === undefined);
  if (missing.length) throw new Error(`${layer} wiring: missing ${missing.map((name) => `"${name}"`).join(', ')}`);
  return parts;
}
