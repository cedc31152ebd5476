/**
 * After a shell command failed because a local address was unreachable: when the system withholds
 * the local-network permission from this app, ask the user for it and tell the model what the
 * error really was. Where the probe never answers "denied" (Linux) nothing is shown.
 */
import {
  probeLocalNetwork,
  type LocalNetworkPermission,
  type LocalNetworkRequest,
} from '../../core/network/localNetwork';

const BLOCKED = [/no route to host/i, /EHOSTUNREACH/, /errno[ =:]65\b/i, /os error 65\b/i, /'[^'\n]+' \(65\)/];
const IPV4_WITH_PORT = /(?<![\d.])(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})(?::(\d{1,5}))?(?![\d.])/g;

function isPrivate([a, b]: number[]): boolean {
  return a === 10 || (a === 192 && b === 168) || (a === 172 && b! >= 16 && b! <= 31) || (a === 169 && b === 254);
}

/** The first private IPv4 address of the text, with its port when one follows. */
export function privateAddress(text: string): LocalNetworkRequest | undefined {
  for (const m of text.matchAll(IPV4_WITH_PORT)) {
    const octets = m.slice(1, 5).map(Number);
    if (octets.some((o) => o > 255) || !isPrivate(octets)) continue;
    const port = m[5] === undefined ? undefined : Number(m[5]);
    const request: LocalNetworkRequest = { host: octets.join('.') };
    if (port !== undefined && port >= 1 && port <= 65535) request.port = port;
    return request;
  }
  return undefined;
}

/** The address a blocked local connection tried to reach: from the output, else from the command. */
export function blockedLocalTarget(output: string, command: string): LocalNetworkRequest | undefined {
  if (!BLOCKED.some((re) => re.test(output))) return undefined;
  return privateAddress(output) ?? privateAddress(command);
}

export interface LocalNetworkOutcome {
  host: string;
  granted: boolean;
  /** The prompt was left on screen without waiting for it (an unattended run). */
  waiting: boolean;
}

export async function localNetworkCheck(
  output: string,
  command: string,
  run: { unattended: boolean; sessionId: string; signal?: AbortSignal },
  permission: LocalNetworkPermission,
): Promise<LocalNetworkOutcome | undefined> {
  const target = blockedLocalTarget(output, command);
  if (!target) return undefined;
  const probe = await probeLocalNetwork(target.host, target.port);
  if (probe.state !== 'denied') return undefined;
  if (run.unattended || run.sessionId.startsWith('sched-')) {
    permission.maybePrompt(target);
    return { host: target.host, granted: false, waiting: true };
  }
  const granted = await permission.request(target, run.signal);
  return { host: target.host, granted, waiting: false };
}

export function localNetworkNote(outcome: LocalNetworkOutcome): string {
  const h = outcome.host;
  if (outcome.granted) {
    return (
      `macOS had blocked this connection: Quorvik lacked the Local Network permission, so programs it launches ` +
      `could not reach ${h}. The error above is that block, not a network fault. The user has just granted the ` +
      `permission — rerun the command.`
    );
  }
  return (
    `macOS blocked this connection: Quorvik does not have the Local Network permission, so programs it launches ` +
    `(database clients, python, node and the like) cannot reach addresses on the local network such as ${h}. ` +
    `Other clients started from here fail the same way; only the system's built-in tools (curl, nc, ssh) are ` +
    `exempt. ` +
    (outcome.waiting
      ? `A dialog explaining how to allow it is waiting on this computer's screen. `
      : `The user has been shown how to allow it but has not done so yet. `) +
    `The setting is in System Settings › Privacy & Security › Local Network; rerun the command once it is allowed.`
  );
}
