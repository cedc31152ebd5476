export const DEVICE_NAME_MAX_LENGTH = 32;

/** Whitespace runs become one blank, trimmed, cut to 32 characters and trimmed again. */
export function normalizeDeviceName(text: unknown): string {
  const collapsed = String(text ?? '')
    .replace(/\s+/g, ' ')
    .trim();
  return [...collapsed].slice(0, DEVICE_NAME_MAX_LENGTH).join('').trim();
}

const OS_NAMES: Record<string, string> = {
  mac: 'Mac',
  macos: 'Mac',
  darwin: 'Mac',
  windows: 'Windows PC',
  win32: 'Windows PC',
  linux: 'Linux',
  android: 'Android',
  ios: 'iPhone',
  iphone: 'iPhone',
  web: 'Web',
};

/** "{{who}}'s {{os}}" from the account's e-mail address, "My {{os}}" without one. */
export function defaultExecutorDeviceName(email: string | undefined, platform: string): string {
  const os = OS_NAMES[platform.toLowerCase()] ?? 'device';
  const who = (email ?? '').split('@')[0]?.trim() ?? '';
  return normalizeDeviceName(who ? `${who}'s ${os}` : `My ${os}`);
}

/** The normalized custom name, or nothing when none is set. */
export function customExecutorDeviceName(setting: string | undefined): string | undefined {
  const name = normalizeDeviceName(setting ?? '');
  return name || undefined;
}

/** The custom name, else the default. */
export function effectiveExecutorDeviceName(setting: string | undefined, email: string | undefined, platform: string) {
  return customExecutorDeviceName(setting) ?? defaultExecutorDeviceName(email, platform);
}
