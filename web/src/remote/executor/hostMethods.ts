/**
 * Named procedures a controller may call in the "host" scope. Stores of other features register
 * theirs here; `localOnly(args)` marks the calls that only this computer may make (granting trust,
 * approving what would run code later), which a controller is refused.
 */

export interface HostCallContext {
  /** The controlling device's id and name. */
  deviceId: string;
  deviceName: string;
}

export type HostHandler = (args: unknown, context: HostCallContext) => unknown;

export interface HostMethodOptions {
  localOnly?: (args: unknown) => boolean;
}

interface Entry {
  handler: HostHandler;
  localOnly?: (args: unknown) => boolean;
}

export class HostMethodRegistry {
  private readonly methods = new Map<string, Entry>();

  /** Registers a procedure; the returned function removes it again (only if still the same one). */
  register(name: string, handler: HostHandler, options: HostMethodOptions = {}): () => void {
    const entry: Entry = { handler, ...(options.localOnly ? { localOnly: options.localOnly } : {}) };
    this.methods.set(name, entry);
    return () => {
      if (this.methods.get(name) === entry) this.methods.delete(name);
    };
  }

  get(name: string): Entry | undefined {
    return this.methods.get(name);
  }

  names(): string[] {
    return [...this.methods.keys()].sort();
  }
}

/** The page's registry: feature stores register into it at start-up. */
export const executorHostMethods = new HostMethodRegistry();

export function registerHostMethod(name: string, handler: HostHandler, options: HostMethodOptions = {}): () => void {
  return executorHostMethods.register(name, handler, options);
}
