/**
 * The Hooks page's master switch. On this device it is the local `hooksEnabled` setting; while this
 * device controls another it is that computer's setting, read from its settings document and changed
 * through its settings operation, so switching never touches the local hooks by mistake.
 */
import type { RemoteSettingsView } from '../../remote/controller/remoteSettingsView';

export interface HooksSwitchDeps {
  remote: () => boolean;
  view: Pick<RemoteSettingsView, 'doc' | 'callOp'>;
  local: { get: () => boolean | undefined; set: (enabled: boolean) => void };
}

/** On unless explicitly off; null while the controlled computer's setting is not known yet. */
export function hooksSwitchValue(deps: HooksSwitchDeps): boolean | null {
  if (!deps.remote()) return deps.local.get() !== false;
  const doc = deps.view.doc();
  return doc ? doc.prefs.hooksEnabled !== false : null;
}

/** Changes the switch where it lives; a remote refusal rejects with its text. */
export async function setHooksSwitch(deps: HooksSwitchDeps, enabled: boolean): Promise<void> {
  if (!deps.remote()) {
    deps.local.set(enabled);
    return;
  }
  await deps.view.callOp('setHooksEnabled', enabled);
}
