import { isGatewayGroup, type ApiClient } from './client';
import type { UserRecord } from './records';
import { riskPayload } from './risk';

export const DEFAULT_CHECKIN_CREDITS = 2000;

export interface CheckinDeps {
  /** The current group code of the signed-in account. */
  group(): string | undefined;
  resolveToken(api: ApiClient, group: string | undefined): Promise<string>;
}

function positive(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined;
}

/**
 * The daily check-in: the runtime token of the current group (when one can be had) and the risk
 * payload ride along. An `ApiError` -29 means the account already checked in today.
 */
export async function dailyCheckin(
  api: ApiClient,
  deps: Pick<CheckinDeps, 'resolveToken'> & Partial<CheckinDeps>,
): Promise<number> {
  const group = deps.group?.();
  const resolve = deps.resolveToken;
  let token: string | undefined;
  if (!isGatewayGroup(group)) {
    try {
      token = await resolve(api, group);
    } catch {
      token = undefined;
    }
  }
  const payload = await riskPayload(api);
  const answer = await api.checkin(token, payload);
  return positive(answer?.credits) ?? DEFAULT_CHECKIN_CREDITS;
}

/** Credits a check-in grants this account. */
export function checkinCredits(user: UserRecord | null | undefined): number {
  return positive(user?.checkin_credits?.quorvik) ?? DEFAULT_CHECKIN_CREDITS;
}
