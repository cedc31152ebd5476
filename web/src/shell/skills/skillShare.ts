/**
 * Sharing a skill: its manual and references go out as they are — rewriting them could break the
 * code they hold — so a skill with anything that looks like a secret is refused, naming the files.
 */
import { t } from '../../core/i18n/i18n';
import { maskSecrets } from '../../core/secretMask';
import { skillSource, type ShareSource } from '../../preview/share/shareSources';
import { renderSkillMd } from '../../skills/skillMd';
import type { InstalledSkill } from '../../skills/store';

/** The files among `files` that hold a secret-looking value (a key, token, private key or credential). */
export function secretHits(files: readonly { path: string; content: string }[]): string[] {
  return files.filter((file) => maskSecrets(file.content).redacted).map((file) => file.path);
}

/** The share source of an installed skill; refused when any of its files holds a secret. */
export function skillShareSource(skill: InstalledSkill): ShareSource {
  const content = renderSkillMd(skill.frontmatter, skill.body);
  const references = (skill.references ?? []).map((ref) => ({ name: ref.name, content: ref.body }));
  const hits = secretHits([
    { path: 'SKILL.md', content },
    ...references.map((ref) => ({ path: `references/${ref.name}`, content: ref.content })),
  ]);
  if (hits.length)
    throw new Error(`${t('share:skillShare.secrets')}. ${t('share:skillShare.secretsIn', { files: hits.join(', ') })}`);
  return skillSource({
    name: skill.frontmatter.name || skill.id,
    description: skill.frontmatter.description ?? '',
    ...(skill.frontmatter.whenToUse ? { whenToUse: skill.frontmatter.whenToUse } : {}),
    content,
    references,
  });
}
