/**
 * Which hooks may run on this device. A project hook comes with the repository, so it runs only
 * once the user trusted exactly its definition; a hook written or changed by a remote controller
 * (user or project) waits until trusted here. Trust is per hook: the SHA-256 of its definition
 * without the display-only fields (`name`, `status_message`), with its event, so any other change
 * asks again. Kept in this device's store file, never in the repository.
 *
 * A script that a trusted hook calls is not part of the fingerprint: its changes are not re-asked.
 */
import { hookToDisk, parseHooksFile, type HooksByEvent, type HooksFileWrite } from './hookFiles';
import { HOOK_EVENTS, type HookDefinition, type HookEventName, type HookSource } from './hookTypes';

export interface TrustStore {
  load(): Promise<unknown>;
  save(doc: unknown): Promise<void>;
}

interface TrustDoc {
  v: 1;
  /** Scope key → fingerprints the user trusted (project hooks). */
  trusted: Record<string, string[]>;
  /** Scope key → fingerprints that wait for review after a remote change (either source). */
  held: Record<string, string[]>;
}

// Old fingerprints of a scope are dropped past this many, oldest first.
const MAX_PER_SCOPE = 1000;

function stable(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(stable);
  if (typeof value === 'object' && value !== null) {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value).sort()) out[key] = stable((value as Record<string, unknown>)[key]);
    return out;
  }
  return value;
}

/** The text a hook's fingerprint is taken over. */
export function canonicalHookText(event: HookEventName, hook: HookDefinition): string {
  const disk = hookToDisk(hook);
  delete disk.name;
  delete disk.status_message;
  return JSON.stringify([event, stable(disk)]);
}

const digests = new Map<string, Promise<string>>();

export function hookFingerprint(event: HookEventName, hook: HookDefinition): Promise<string> {
  const text = canonicalHookText(event, hook);
  let digest = digests.get(text);
  if (!digest) {
    digest = crypto.subtle
      .digest('SHA-256', new TextEncoder().encode(text))
      .then((buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join(''));
    if (digests.size > 5000) digests.clear();
    digests.set(text, digest);
  }
  return digest;
}

export function trustScope(source: HookSource, workspaceRoot?: string): string {
  return source === 'project' ? `project:${workspaceRoot ?? ''}` : 'user';
}

export interface WaitingHook {
  event: HookEventName;
  hook: HookDefinition;
  fingerprint: string;
}

async function fingerprintsOf(hooks: HooksByEvent): Promise<Set<string>> {
  const out = new Set<string>();
  for (const event of HOOK_EVENTS) {
    for (const hook of hooks[event] ?? []) out.add(await hookFingerprint(event, hook));
  }
  return out;
}

export class HookTrust {
  private doc: Promise<TrustDoc> | null = null;
  private saving: Promise<void> = Promise.resolve();
  private readonly listeners = new Set<() => void>();

  constructor(private readonly store: TrustStore) {}

  private load(): Promise<TrustDoc> {
    this.doc ??= this.store.load().then(
      (raw) => {
        const r = (raw && typeof raw === 'object' ? raw : {}) as Partial<TrustDoc>;
        const lists = (v: unknown): Record<string, string[]> => {
          const out: Record<string, string[]> = {};
          if (v && typeof v === 'object' && !Array.isArray(v)) {
            for (const [k, list] of Object.entries(v)) {
              if (Array.isArray(list)) out[k] = list.filter((x): x is string => typeof x === 'string');
            }
          }
          return out;
        };
        return { v: 1 as const, trusted: lists(r.trusted), held: lists(r.held) };
      },
      () => ({ v: 1 as const, trusted: {}, held: {} }),
    );
    return this.doc;
  }

  private async change(edit: (doc: TrustDoc) => boolean): Promise<void> {
    const doc = await this.load();
    if (!edit(doc)) return;
    const snapshot = structuredClone(doc);
    this.saving = this.saving
      .then(() => this.store.save(snapshot))
      .catch((error: unknown) => {
        console.warn('[hooks] trust record not saved', error);
      });
    await this.saving;
    for (const listener of [...this.listeners]) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Whether this hook may run now. */
  async allows(event: HookEventName, hook: HookDefinition): Promise<boolean> {
    const doc = await this.load();
    const scope = trustScope(hook.source ?? 'user', hook.workspaceRoot);
    const print = await hookFingerprint(event, hook);
    if (doc.held[scope]?.includes(print)) return false;
    if (hook.source !== 'project') return true;
    return doc.trusted[scope]?.includes(print) ?? false;
  }

  /** The enabled hooks of a merged view that wait for the user's trust. */
  async waiting(byEvent: HooksByEvent): Promise<WaitingHook[]> {
    const out: WaitingHook[] = [];
    for (const event of HOOK_EVENTS) {
      for (const hook of byEvent[event] ?? []) {
        if (hook.enabled === false || (await this.allows(event, hook))) continue;
        out.push({ event, hook, fingerprint: await hookFingerprint(event, hook) });
      }
    }
    return out;
  }

  /** Trusts exactly these definitions (the user's review step). */
  async trust(hooks: { event: HookEventName; hook: HookDefinition }[]): Promise<void> {
    const entries = await Promise.all(
      hooks.map(async ({ event, hook }) => ({
        scope: trustScope(hook.source ?? 'user', hook.workspaceRoot),
        print: await hookFingerprint(event, hook),
      })),
    );
    await this.change((doc) => {
      for (const { scope, print } of entries) {
        doc.held[scope] = (doc.held[scope] ?? []).filter((p) => p !== print);
        if (!doc.held[scope].length) delete doc.held[scope];
        const list = (doc.trusted[scope] ?? []).filter((p) => p !== print);
        list.push(print);
        doc.trusted[scope] = list.slice(-MAX_PER_SCOPE);
      }
      return entries.length > 0;
    });
  }

  /** A write by the user on this device (the page, an approved tool call): what it added is trusted. */
  async trustWritten(source: HookSource, workspaceRoot: string | undefined, write: HooksFileWrite): Promise<void> {
    const before = await fingerprintsOf(write.before);
    const added: { event: HookEventName; hook: HookDefinition }[] = [];
    for (const event of HOOK_EVENTS) {
      for (const hook of write.after[event] ?? []) {
        if (!before.has(await hookFingerprint(event, hook)))
          added.push({
            event,
            hook: { ...hook, source, ...(workspaceRoot && source === 'project' ? { workspaceRoot } : {}) },
          });
      }
    }
    await this.trust(added);
  }

  /**
   * A remote controller is about to replace a hooks file: every added or changed hook waits until
   * it is trusted on this device, whichever file it is in.
   */
  async holdChanges(source: HookSource, workspaceRoot: string | undefined, before: string, after: string) {
    const old = await fingerprintsOf(parseHooksFile(before || '{}').hooks);
    const next = await fingerprintsOf(parseHooksFile(after).hooks);
    const changed = [...next].filter((p) => !old.has(p));
    const scope = trustScope(source, workspaceRoot);
    await this.change((doc) => {
      if (!changed.length) return false;
      const held = new Set([...(doc.held[scope] ?? []), ...changed]);
      doc.held[scope] = [...held].slice(-MAX_PER_SCOPE);
      return true;
    });
  }
}
