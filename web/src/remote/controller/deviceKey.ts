import type { SecretStore } from '../../model/service/secretStore';

/** The secret item holding this device's key for one executor. */
export function controllerKeyName(executorDeviceId: string): string {
  return `quorvik.remote.controller-key.${executorDeviceId}`;
}

export function base64Url(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

const KEY_PATTERN = /^[A-Za-z0-9_-]{43}$/;

/**
 * The key this device proves itself with to one executor: 32 random bytes, made on first use and
 * kept in the secret store. It travels only inside "controller.hello" and is never logged.
 */
export class ControllerKeys {
  private readonly inFlight = new Map<string, Promise<string>>();

  constructor(
    private readonly store: () => SecretStore,
    private readonly random: (bytes: Uint8Array) => Uint8Array = (bytes) => crypto.getRandomValues(bytes),
  ) {}

  keyFor(executorDeviceId: string): Promise<string> {
    const known = this.inFlight.get(executorDeviceId);
    if (known) return known;
    const made = this.load(executorDeviceId);
    this.inFlight.set(executorDeviceId, made);
    made.catch(() => this.inFlight.delete(executorDeviceId));
    return made;
  }

  private async load(executorDeviceId: string): Promise<string> {
    const name = controllerKeyName(executorDeviceId);
    const stored = await this.store().get(name);
    if (stored && KEY_PATTERN.test(stored)) return stored;
    const key = base64Url(this.random(new Uint8Array(32)));
    await this.store().set(name, key);
    return key;
  }
}
