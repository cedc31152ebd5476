import { describe, expect, it } from 'vitest';
import { TOOL_SCHEMAS } from '../agent/tools/schemas';
import { enUS } from '../core/i18n/enUS';
import { zhCN } from '../core/i18n/zhCN';
import { imageModelTable, videoModelTable } from '../model/catalog/media';
import { BUNDLED_SKILLS, RETIRED_SKILL_IDS } from './catalog';
import { skillIdFromName } from './names';

const RESOURCES = { 'en-US': enUS, 'zh-CN': zhCN };

const FILES = import.meta.glob<string>('./builtin/**/*.md', { query: '?raw', import: 'default', eager: true });

interface ToolFacts {
  params: Set<string>;
  values: Set<string>;
}

function toolFacts(): Map<string, ToolFacts> {
  const out = new Map<string, ToolFacts>();
  for (const [name, schema] of Object.entries(TOOL_SCHEMAS)) {
    const props = (schema.function.parameters as { properties: Record<string, { enum?: string[] }> }).properties;
    const values = new Set<string>();
    for (const prop of Object.values(props)) for (const v of prop.enum ?? []) values.add(v);
    out.set(name, { params: new Set(Object.keys(props)), values });
  }
  return out;
}

const TOOLS = toolFacts();
const ALL_PARAMS = new Set([...TOOLS.values()].flatMap((t) => [...t.params]));

/** Every problem of one manual text: unknown tools, arguments and action values. */
function toolProblems(text: string, taught: string[]): string[] {
  const problems: string[] = [];
  for (const [, span] of text.matchAll(/`([^`\n]+)`/g)) {
    const call = /^([a-z][a-z0-9_]*)\(/.exec(span!);
    if (call && !TOOLS.has(call[1]!)) problems.push(`unknown tool ${call[1]}`);
    const ident = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/.exec(span!);
    if (ident && !TOOLS.has(span!) && !ALL_PARAMS.has(span!)) problems.push(`unknown tool or argument ${span}`);
  }
  // `action` "x" / `operation` "x" must be a value that a taught or named tool accepts.
  const named = [...text.matchAll(/`([a-z_]+)`/g)].map((m) => m[1]!).filter((name) => TOOLS.has(name));
  const values = new Set([...taught, ...named].flatMap((name) => [...(TOOLS.get(name)?.values ?? [])]));
  for (const [, value] of text.matchAll(/`(?:action|operation)` "([a-z_A-Z]+)"/g)) {
    if (!values.has(value!)) problems.push(`unknown action ${value}`);
  }
  return problems;
}

/** Instructions that only make sense on another desktop system. */
const FOREIGN = [
  /powershell/i,
  /cmd\.exe/i,
  /\.exe\b/i,
  /%[A-Z_]+%/,
  /\b[A-Z]:\\/,
  /\bwinget\b|\bchoco(latey)?\b/i,
  /\bregistry\b|HKEY_/i,
  /\btaskbar\b|system tray/i,
  /\bUI Automation\b|\bUIA\b/,
  /\bWindows\b/,
  /\bmacOS\b|\bFinder\b|\bAppleScript\b|\bCmd\+/,
];

describe('built-in skill catalogue', () => {
  it('lists 21 skills with valid, unique, non-retired ids and references for seven', () => {
    const ids = BUNDLED_SKILLS.map((skill) => skill.id);
    expect(ids).toHaveLength(21);
    expect(new Set(ids).size).toBe(21);
    for (const id of ids) {
      expect(skillIdFromName(id)).toBe(id);
      expect(id).toMatch(/^[a-z0-9][a-z0-9-]{1,63}$/);
      expect(RETIRED_SKILL_IDS).not.toContain(id);
    }
    expect(BUNDLED_SKILLS.filter((s) => s.references).map((s) => s.id)).toEqual([
      'browser-use',
      'computer-use',
      'skill-creator',
      'visualize',
      'workspace-board',
      'quorvik-guide',
      'zentaro-api',
    ]);
    expect(BUNDLED_SKILLS.flatMap((s) => s.references ?? [])).toHaveLength(15);
  });

  it('ships every manual file it reads and no other', () => {
    const used = BUNDLED_SKILLS.flatMap((skill) => [
      `./builtin/${skill.id}/manual.md`,
      ...(skill.references ?? []).map((ref) => `./builtin/${skill.id}/references/${ref.name}.md`),
    ]);
    expect(Object.keys(FILES).sort()).toEqual([...used].sort());
  });

  it('teaches only tools of the tool table', () => {
    for (const skill of BUNDLED_SKILLS) for (const tool of skill.tools) expect(TOOLS.has(tool), tool).toBe(true);
  });

  it.each(Object.entries(FILES))('%s names only real tools, arguments and actions', (path, text) => {
    const id = path.split('/')[2]!;
    const skill = BUNDLED_SKILLS.find((s) => s.id === id)!;
    expect(toolProblems(text, skill.tools)).toEqual([]);
    expect(toolProblems(`${skill.description}\n${skill.whenToUse}`, skill.tools)).toEqual([]);
  });

  it.each(Object.entries(FILES))('%s has no instruction for another desktop system', (_path, text) => {
    for (const pattern of FOREIGN) expect(text).not.toMatch(pattern);
  });

  it('catches a manual that names a tool the table lacks', () => {
    expect(toolProblems('Call `delete_everything` then `nuke(path="/")`.', [])).toEqual([
      'unknown tool or argument delete_everything',
      'unknown tool nuke',
    ]);
    expect(toolProblems('`action` "teleport"', ['browser_use'])).toEqual(['unknown action teleport']);
  });

  it('has catalogue texts in both languages and interface keys that exist', () => {
    for (const language of ['en-US', 'zh-CN'] as const) {
      const catalog = (RESOURCES[language] as { skills: { catalog: Record<string, Record<string, string>> } }).skills
        .catalog;
      for (const skill of BUNDLED_SKILLS) {
        for (const key of ['title', 'summary', 'capability']) expect(catalog[skill.id]?.[key], skill.id).toBeTruthy();
      }
    }
    const resources = RESOURCES['en-US'] as Record<string, unknown>;
    for (const text of Object.values(FILES)) {
      for (const [, ns, key] of text.matchAll(/\{\{ui:([a-z]+):([A-Za-z0-9_.-]+)\}\}/g)) {
        const value = key!
          .split('.')
          .reduce<unknown>((node, part) => (node as Record<string, unknown>)?.[part], resources[ns!]);
        expect(typeof value, `${ns}:${key}`).toBe('string');
      }
    }
  });

  it('embeds the model tables in the image and video manuals', () => {
    const image = BUNDLED_SKILLS.find((s) => s.id === 'image-gen')!.instructions;
    const video = BUNDLED_SKILLS.find((s) => s.id === 'video-gen')!.instructions;
    expect(image).toContain(imageModelTable());
    expect(video).toContain(videoModelTable());
    expect(image).toMatch(/^\| `gpt-image-2` \| Default\./m);
    expect(video).toMatch(/^\| `veo3\.1` \| Default\./m);
    expect(`${image}${video}`).not.toContain('ModelTable}}');
  });
});
