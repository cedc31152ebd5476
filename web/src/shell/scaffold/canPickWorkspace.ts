/** Whether a workspace folder can be picked where conversations run now. */

const MOBILE_PLATFORMS = new Set(['android', 'ios']);

export function canPickWorkspace(
  capabilities: { canPickWorkspaceDir: boolean },
  remote: { kind: 'local' } | { kind: 'remote'; device: { platform?: string } },
): boolean {
  // A controlled computer picks with its own chooser; a controlled phone has none.
  if (remote.kind === 'remote') return !MOBILE_PLATFORMS.has(String(remote.device.platform ?? '').toLowerCase());
  return capabilities.canPickWorkspaceDir;
}
