import type { DocBackend } from '../docBackend';

/** A document kept in memory, with a count of its writes. */
export function memoryDocBackend(initial?: unknown): DocBackend & { value: unknown; writes: number } {
  const backend = {
    value: initial,
    writes: 0,
    async read() {
      return backend.value === undefined ? undefined : (JSON.parse(JSON.stringify(backend.value)) as unknown);
    },
    async write(doc: unknown) {
      backend.writes += 1;
      backend.value = JSON.parse(JSON.stringify(doc)) as unknown;
    },
  };
  return backend;
}
