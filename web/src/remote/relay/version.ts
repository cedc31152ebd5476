/** Whether `version` is at least `minimum`, comparing the dot-separated numbers before any "-". */
export function versionAtLeast(version: string | null | undefined, minimum: string | null | undefined): boolean {
  if (!minimum) return true;
  if (!version) return false;
  const parts = (text: string) => text.split('-')[0]!.split('.');
  const have = parts(version);
  const want = parts(minimum);
  for (let i = 0; i < Math.max(have.length, want.length); i++) {
    const a = have[i] ?? '0';
    const b = want[i] ?? '0';
    if (!/^\d+$/.test(a) || !/^\d+$/.test(b)) return true;
    const diff = Number(a) - Number(b);
    if (diff !== 0) return diff > 0;
  }
  return true;
}
