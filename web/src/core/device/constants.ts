/** The usage source id by which the service labels usage made from this application. */
export const USAGE_SOURCE_ID = 'quorvik';

/** Daily check-in reward used when the service's answer carries no positive amount. */
export const DEFAULT_CHECKIN_REWARD = 2000;

export function isManualOnlySkill(skill: {
  manualOnly?: boolean;
  frontMatter?: { disableModelInvocation?: boolean };
}): boolean {
  if (typeof skill.manualOnly === 'boolean') return skill.manualOnly;
  return skill.frontMatter?.disableModelInvocation === true;
}
