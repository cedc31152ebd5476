/** The import_skill tool: list the skills of a repository, package, folder or link, and install one. */
import { actionAsker } from '../agent/tools/actionAsk';
import type { ToolContext } from '../agent/tools/context';
import { failResult as fail, okResult as ok } from '../agent/tools/managementText';
import type { ToolResult } from '../agent/turn';
import { listSkillIds } from '../core/bridge/bridge';
import { skillIdFromName } from './names';
import type { SkillsStore } from './store';
import {
  discoverSkills,
  installSkillCandidate,
  type SkillCandidate,
  type SkillDiscovery,
  type SkillDownloads,
} from './webImport';

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

function candidateLine(candidate: SkillCandidate): string {
  let line = `- ${candidate.id}${candidate.rel ? ` (${candidate.rel})` : ''}: ${candidate.description || '(no description)'}`;
  if (candidate.files.length > 1) line += ` [${candidate.files.length} files, ${Math.round(candidate.bytes / 1024)}KB]`;
  return line;
}

export async function importSkillTool(
  args: Record<string, unknown>,
  context: ToolContext,
  deps: { downloads: SkillDownloads; skills: SkillsStore },
): Promise<ToolResult> {
  const { downloads, skills } = deps;
  const action = text(args.action);
  const source = text(args.source);
  if (!source) return fail('source is empty', 'empty');
  let discovery: SkillDiscovery;
  try {
    discovery = await discoverSkills(skills, source, { ...downloads, signal: context.signal });
  } catch (error) {
    return fail(
      `Could not read that source: ${message(error)}\nIf it needs git/unzip (private repo, non-GitHub git host, an archive), do it with run_shell into the workspace and then call this tool again with the local folder path.`,
      message(error),
    );
  }
  const label = discovery.source.label;
  const { candidates, errors } = discovery;
  const lines = candidates.map(candidateLine);
  if (!candidates.length) {
    if (errors.length) {
      return fail(
        `${discovery.note ?? `No SKILL.md found in ${label}`}\nNOTE — this looks like a transient fetch failure, retrying the same source is reasonable.`,
        'fetch_failed',
      );
    }
    return fail(discovery.note ?? `No SKILL.md found in ${label}`, 'not_found');
  }
  if (action === 'scan') {
    let content = `${label} contains ${candidates.length} skill(s):\n${lines.join('\n')}`;
    if (errors.length) content += `\n\nNote: ${errors.length} more SKILL.md could not be read (${errors[0]!.message}).`;
    content +=
      '\n\nPick the one the user asked for and call again with action=install and skill=<id>. If several look plausible, ask the user rather than guessing.';
    return ok(content, { source: label, count: candidates.length });
  }
  if (action !== 'install') return fail(`Unknown action: ${action}`, 'bad_action');

  const wanted = text(args.skill).toLowerCase();
  const candidate = wanted
    ? candidates.find((c) => c.id.toLowerCase() === wanted || c.rel.toLowerCase() === wanted)
    : candidates.length === 1
      ? candidates[0]
      : undefined;
  if (!candidate) {
    const head = wanted
      ? `No skill named「${text(args.skill)}」in ${label}. Available:`
      : `${label} contains ${candidates.length} skills — say which one via the skill parameter:`;
    return fail(`${head}\n${lines.join('\n')}`, 'ambiguous');
  }

  const id = skillIdFromName(text(args.name) || candidate.id);
  const overwrite =
    (await skills.listEnabled()).some((skill) => skill.id === id) || (await listSkillIds()).includes(id);
  const extras = candidate.files.filter((file) => file.toLowerCase() !== 'skill.md');
  const rest = overwrite
    ? 'Replaces the entire contents of the skill with the same name. The installed one moves to the skills trash.'
    : 'Once installed, the model may enable it on its own in any turn.';
  const consequence = extras.length
    ? `From ${label}, with ${extras.length} bundled file${extras.length === 1 ? '' : 's'} (scripts/assets are installed into the skill directory too). ${rest}`
    : `From ${label}. ${rest}`;
  const detail = extras.length
    ? `${candidate.manual}\n\n---\nBundled files:\n${extras.map((file) => `- ${file}`).join('\n')}`
    : candidate.manual;
  const approved = await actionAsker(context, 'install_skill')(
    `${overwrite ? 'Overwrite skill' : 'Install skill'} "${id}"`,
    consequence,
    detail,
    { confirmLabel: overwrite ? 'Overwrite' : 'Install' },
  );
  if (!approved) {
    return fail(
      'The user did not approve installing this skill. Ask what they want changed instead of retrying.',
      'rejected',
    );
  }
  try {
    // The person approved the overwrite above; an install that would replace one they did not see stops.
    const result = await installSkillCandidate(skills, discovery, candidate, {
      ...downloads,
      id,
      signal: context.signal,
      replace: overwrite,
    });
    const installed = result.pkg.id;
    const dir = result.pkg.manualPath?.replace(/\/SKILL\.md$/, '') ?? `~/.quorvik/skills/${installed}`;
    let content = `Skill「${installed}」has been ${overwrite ? 'updated' : 'installed'} from ${label} (${result.files.length} file(s)).`;
    if (result.skipped.length) content += ` Skipped: ${result.skipped.slice(0, 5).join('; ')}.`;
    content += ` From the next turn it appears in the available-skills list; its directory is ${dir}.`;
    return ok(content, { skill: installed, files: result.files.length, updated: overwrite });
  } catch (error) {
    return fail(`Installation failed: ${message(error)}`, 'install_failed');
  }
}
