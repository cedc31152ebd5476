/** One line that says why a shell command failed. */
const WARNING_WORDS = /\b(warning|warn|notice|note|info|debug|hint|deprecated?)\b/i;
const ERROR_WORDS =
  /\b(errors?|fatal|panic|exception|traceback|denied|refused|timeout|timed out|killed)\b|unable to|cannot|can't|no such|not found|core dumped|segmentation fault|^E:/i;

export function shellErrorSummary(output: string, exitCode: number | null | undefined): string {
  const lines = output
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter(Boolean);
  const kept = lines.filter((line) => !(WARNING_WORDS.test(line.slice(0, 48)) && !ERROR_WORDS.test(line)));
  const line = kept.find((l) => ERROR_WORDS.test(l)) ?? kept[0];
  if (line) return line.length > 300 ? `${line.slice(0, 300)}…` : line;
  if (exitCode === null || exitCode === undefined) return 'No exit code';
  return exitCode < 0 ? 'Killed by a signal' : `exit ${exitCode}`;
}

export function isSandboxDenial(output: string): boolean {
  return /operation not permitted|deny file-(read|write)/i.test(output);
}
