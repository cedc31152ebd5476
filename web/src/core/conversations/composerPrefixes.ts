/**
 * Recognises the sentence the composer puts in front of a message for a picked skill or MCP
 * server, in every supported language at once.
 */
import { i18n, SUPPORTED_LANGUAGES } from '../i18n/i18n';
import { messageText } from './rules';

export interface ComposerPrefix {
  kind: 'skill' | 'mcp';
  id: string;
  title: string;
  rest: string;
}

export interface ComposerMentions {
  skills: Set<string>;
  mcpServers: Set<string>;
}

interface Templates {
  skill?: string;
  mcp?: string;
}

const SKILL_KEY = 'composer.skillPrefix';
const MCP_KEY = 'composer.mcpPrefix';

/** The composer's sentences as the locales ship them, used until the chat texts are loaded. */
export const BUNDLED_PREFIX_TEMPLATES: Record<string, Templates> = {
  'en-US': { skill: 'Use the "{{title}}" skill (skill id: {{id}}) to:', mcp: 'Use the MCP server "{{name}}" to:' },
  'zh-CN': { skill: '使用「{{title}}」技能（技能 id：{{id}}）完成：', mcp: '使用 MCP 服务「{{name}}」完成：' },
};

export type PrefixLoader = (language: string) => Promise<Templates>;

/** The templates the locales ship, by language. */
export const bundledPrefixLoader: PrefixLoader = async (language) => BUNDLED_PREFIX_TEMPLATES[language] ?? {};

// The templates of each language loaded so far: a memo of the page's own, filled by its loads.
const cache = new Map<string, Templates>();
const listeners = new Set<() => void>();
let running: Promise<void> | null = null;
let version = 0;

function storeTemplate(language: string, key: string): string | undefined {
  const value: unknown = i18n.getResource(language, 'chat', key);
  return typeof value === 'string' ? value : undefined;
}

function storeLanguages(): string[] {
  return Object.keys(i18n.store?.data ?? {});
}

function templatesOf(key: string, field: keyof Templates): string[] {
  const out: string[] = [];
  for (const language of storeLanguages()) {
    const text = storeTemplate(language, key);
    if (text !== undefined && !out.includes(text)) out.push(text);
  }
  for (const templates of cache.values()) {
    const text = templates[field];
    if (text !== undefined && !out.includes(text)) out.push(text);
  }
  return out;
}

function templatePattern(template: string): string {
  return template
    .split(/(\{\{\w+\}\})/)
    .map((piece) => {
      const placeholder = /^\{\{(\w+)\}\}$/.exec(piece);
      return placeholder ? `(?<${placeholder[1]}>[^\\n]+?)` : piece.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    })
    .join('');
}

function patterns(key: string, field: keyof Templates, placeholder: string, flags: 'anchored' | 'global'): RegExp[] {
  return templatesOf(key, field)
    .filter((template) => template.includes(`{{${placeholder}}}`))
    .map((template) =>
      flags === 'anchored'
        ? new RegExp(`^${templatePattern(template)}`, 'u')
        : new RegExp(templatePattern(template), 'gu'),
    );
}

function afterPrefix(text: string, length: number): string {
  const rest = text.slice(length);
  return rest.startsWith('\n') ? rest.slice(1) : rest;
}

export function parseComposerPrefix(text: string): ComposerPrefix | null {
  for (const pattern of patterns(SKILL_KEY, 'skill', 'id', 'anchored')) {
    const match = pattern.exec(text);
    const id = match?.groups?.id?.trim();
    if (!match || !id) continue;
    const title = match.groups?.title?.trim() || id;
    return { kind: 'skill', id, title, rest: afterPrefix(text, match[0].length) };
  }
  for (const pattern of patterns(MCP_KEY, 'mcp', 'name', 'anchored')) {
    const match = pattern.exec(text);
    const name = match?.groups?.name?.trim();
    if (!match || !name) continue;
    return { kind: 'mcp', id: name, title: name, rest: afterPrefix(text, match[0].length) };
  }
  return null;
}

export function composerContentText(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content
    .map((item) => (typeof item === 'string' ? item : messageText([item])))
    .filter((text) => text !== '')
    .join('\n');
}

export function findComposerMentions(texts: (string | null | undefined)[]): ComposerMentions {
  const mentions: ComposerMentions = { skills: new Set(), mcpServers: new Set() };
  const skillPatterns = patterns(SKILL_KEY, 'skill', 'id', 'global');
  const mcpPatterns = patterns(MCP_KEY, 'mcp', 'name', 'global');
  for (const text of texts) {
    if (!text) continue;
    for (const pattern of skillPatterns) {
      for (const match of text.matchAll(pattern)) {
        const id = match.groups?.id?.trim();
        if (id) mentions.skills.add(id);
      }
    }
    for (const pattern of mcpPatterns) {
      for (const match of text.matchAll(pattern)) {
        const name = match.groups?.name?.trim();
        if (name) mentions.mcpServers.add(name);
      }
    }
  }
  return mentions;
}

export function mergeComposerMentions(first: ComposerMentions, second?: ComposerMentions): ComposerMentions {
  if (!second) return first;
  return {
    skills: new Set([...first.skills, ...second.skills]),
    mcpServers: new Set([...first.mcpServers, ...second.mcpServers]),
  };
}

export function composerPrefixesVersion(): number {
  return version;
}

export function onComposerPrefixesLoaded(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Settles once every supported language's templates are known, read through `loader`; never rejects. */
export function loadComposerPrefixes(loader: PrefixLoader): Promise<void> {
  if (running) return running;
  const missing = SUPPORTED_LANGUAGES.filter(
    (language) => storeTemplate(language, SKILL_KEY) === undefined && !cache.has(language),
  );
  if (missing.length === 0) return Promise.resolve();
  const load = (async () => {
    try {
      for (const language of missing) {
        const loaded = await loader(language);
        const templates: Templates = {};
        if (typeof loaded.skill === 'string') templates.skill = loaded.skill;
        if (typeof loaded.mcp === 'string') templates.mcp = loaded.mcp;
        cache.set(language, templates);
      }
      version += 1;
      for (const listener of [...listeners]) listener();
    } catch {
      // Recognition works with what is known; a later call tries the rest again.
    }
  })();
  running = load;
  void load.finally(() => {
    if (running === load) running = null;
  });
  return load;
}
