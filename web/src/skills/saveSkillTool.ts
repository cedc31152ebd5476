/** The save_skill tool: a workflow the model wrote, kept as a skill for this user or the repository. */
import { actionAsker } from '../agent/tools/actionAsk';
import { workspaceListDir, workspaceWriteText, writeOptionsOf } from '../agent/tools/bridge';
import type { ToolContext } from '../agent/tools/context';
import { failResult as fail, okResult as ok } from '../agent/tools/managementText';
import { pickProjectRoot } from '../agent/tools/memoryTools';
import type { ToolResult } from '../agent/turn';
import { notifyConfigChange } from '../agent/hooks/hookRuntime';
import { isBundledSkillId } from './catalog';
import { skillIdFromName } from './names';
import { retainedSkillFiles, skillReviewText, validateSkillFiles, type SkillFile } from './skillFiles';
import { renderSkillMd, stripLeadingFrontmatter, type SkillFrontmatter } from './skillMd';
import type { SkillsStore } from './store';

const VALID_ID = /^[a-z0-9][a-z0-9-]{1,63}$/;

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
const files = (n: number) => `${n} file${n === 1 ? '' : 's'}`;

export async function saveSkillTool(
  args: Record<string, unknown>,
  context: ToolContext,
  skills: SkillsStore,
): Promise<ToolResult> {
  const name = text(args.name);
  const id = skillIdFromName(name);
  if (!VALID_ID.test(id)) {
    return fail(
      `Invalid skill id: ${name || '(empty)'}. Requires 2-64 chars of lowercase letters/digits/hyphens; spaces and underscores fold to hyphens automatically, but it cannot end up as a single char or all symbols.`,
      'bad_name',
    );
  }
  const description = text(args.description);
  if (!description) {
    return fail(
      "description cannot be empty — it is the model's only basis for deciding when to enable this skill.",
      'missing_description',
    );
  }
  const body = stripLeadingFrontmatter(text(args.body)).trim();
  if (!body) return fail('body cannot be empty.', 'missing_body');
  const checked = validateSkillFiles(args.files);
  if (!checked.ok) return fail(checked.error, 'bad_files');
  const extra = checked.files;

  const project = args.scope === 'project';
  if (isBundledSkillId(id)) {
    return fail(
      `「${id}」is the id of a built-in skill, which cannot be taken. Pick another name (e.g. add a suffix that says what makes yours different).`,
      'name_taken',
    );
  }
  const invocation = args.invocation === 'manual' || args.invocation === 'auto' ? args.invocation : undefined;
  const installed = (await skills.load()).skills;
  const existing = installed.find((skill) => skill.id === id);
  const manual = invocation ? invocation === 'manual' : (existing?.manualOnly ?? false);
  const frontmatter: SkillFrontmatter = { name: id, description };
  const whenToUse = text(args.when_to_use);
  if (whenToUse) frontmatter.whenToUse = whenToUse;
  if (manual) frontmatter.disableModelInvocation = true;
  const manualText = renderSkillMd(frontmatter, body);
  const written = ['SKILL.md', ...extra.map((file) => file.path)];

  if (project) {
    if (existing) {
      return fail(
        `「${id}」is already installed on this machine, and a project skill with the same id gets silently dropped from the index (installed ones win). Three ways out: edit the local one instead (drop \`scope\`), give the repo copy a different name, or have the user delete the local one first on the Skills page.`,
        'name_taken_local',
      );
    }
    return writeProjectSkill(context, args.root, id, manualText, body, extra, written);
  }

  const overwrite = existing?.enabled === true;
  const { retained } = retainedSkillFiles(await skills.listDirFiles(id), written);
  const rewrites = written.length === 1 ? 'Rewrites this 1 file' : `Rewrites these ${written.length} files`;
  const stays =
    retained.length === 1
      ? ' The other 1 file in the directory stays untouched.'
      : ` The other ${retained.length} files in the directory stay untouched.`;
  const consequence = overwrite
    ? `${rewrites}; every turn from now on runs the new version.${retained.length ? stays : ''}`
    : 'Once installed it appears under "Available skills", and the model may enable it on its own in any later turn.';
  const approved = await actionAsker(context, 'install_skill')(
    `${overwrite ? 'Overwrite skill' : 'Install skill'} "${id}"`,
    consequence,
    skillReviewText(manualText, extra, retained),
    { confirmLabel: overwrite ? 'Overwrite' : 'Install' },
  );
  if (!approved) {
    return fail(
      'The user did not approve installing this skill. You can ask what they want to change, then try again.',
      'rejected',
    );
  }
  try {
    const failures = await skills.writeExtraFiles(id, extra);
    if (failures.length) {
      return fail(
        `Nothing was installed: ${failures.length} of the bundled files could not be written — ${failures
          .map((f) => `${f.path} (${f.message})`)
          .join('; ')}`,
        'file_write_failed',
      );
    }
    await skills.installFromSkillMd(manualText, 'import');
    if (invocation) await skills.setInvocation(id, invocation);
  } catch (error) {
    return fail(`Installation failed: ${error instanceof Error ? error.message : String(error)}`, 'install_failed');
  }
  let content = `Skill 「${id}」 has been ${overwrite ? 'updated' : 'installed'}`;
  if (extra.length) content += ` with ${extra.length} bundled file(s): ${extra.map((f) => f.path).join(', ')}`;
  content += manual
    ? '. It is set to manual use: it stays out of the available-skills list until the user picks it in the composer, and from then on it is listed for the rest of that conversation.'
    : '. From the next turn it appears in the available-skills list; read its SKILL.md (path listed there) when you need the details.';
  if (retained.length) {
    content += ` Left untouched in its directory: ${retained.join(', ')} — if the body you just wrote no longer refers to those, tell the user instead of leaving a directory that contradicts itself.`;
  }
  return ok(content, { skill: id, updated: overwrite, scope: 'user', files: written.length });
}

async function writeProjectSkill(
  context: ToolContext,
  rootArg: unknown,
  id: string,
  manualText: string,
  body: string,
  extra: SkillFile[],
  written: string[],
): Promise<ToolResult> {
  const workspace = await context.services.resolveSessionWorkspace(context.sessionId);
  if (!workspace?.roots.length) {
    return fail(
      'This conversation has no workspace, so there is no repository to write a project skill into.',
      'no_workspace',
    );
  }
  let root: string;
  try {
    root = pickProjectRoot(workspace, rootArg, 'this skill');
  } catch (error) {
    return fail(error instanceof Error ? error.message : String(error), 'root_required');
  }
  const base = root.replace(/\/+$/, '');
  const folder = `.quorvik/skills/${id}`;
  const listing = await workspaceListDir(`${base}/.quorvik/skills`).catch(() => []);
  const overwrite = listing.some((entry) => entry.isDir && entry.name === id);
  const approved = await actionAsker(context, 'install_skill')(
    `${overwrite ? 'Overwrite' : 'Create'} skill "${id}" in the repo`,
    `Writes ${folder}/ under ${root} (${files(written.length)}); it travels with the repo: once committed, everyone who opens this workspace gets it.`,
    skillReviewText(manualText || body, extra, []),
    { confirmLabel: overwrite ? 'Overwrite' : 'Write' },
  );
  if (!approved) {
    return fail(
      'The user did not approve writing this skill into the repo. Ask what they want changed, then try again.',
      'rejected',
    );
  }
  try {
    const options = writeOptionsOf(workspace);
    for (const file of extra) await workspaceWriteText(`${base}/${folder}/${file.path}`, file.content, options);
    await workspaceWriteText(`${base}/${folder}/SKILL.md`, manualText, options);
  } catch (error) {
    return fail(
      `Writing the skill into ${folder} failed: ${error instanceof Error ? error.message : String(error)}`,
      'write_failed',
    );
  }
  notifyConfigChange('skills', `Project skill "${id}" written to ${folder}`, root);
  return ok(
    `Skill 「${id}」 written to ${folder}/ (${written.join(', ')}). It is a **project** skill: it loads for every session opened on this workspace starting next turn, and it is not installed on this machine. It only reaches the rest of the team once it is committed — say so, and use git status/diff to show what changed.`,
    { skill: id, updated: overwrite, scope: 'project', files: written.length },
  );
}
