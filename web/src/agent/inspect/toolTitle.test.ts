import { enUS } from '../../core/i18n/enUS';
import { i18n } from '../../core/i18n/i18n';
import { zhCN } from '../../core/i18n/zhCN';
import { IMPLEMENTED_TOOLS } from '../tools/registry';
import { toolTitle } from './toolTitle';

/** Every tool the agent offers, and the other names a model or a hook may use for one. */
const TOOL_NAMES = [...IMPLEMENTED_TOOLS, 'web_search', 'quorvik_checkin', 'lsp_install', 'scheduler_list'];

const RESOURCES = { 'en-US': enUS, 'zh-CN': zhCN };

afterEach(async () => {
  await i18n.changeLanguage('en-US');
});

test.each([
  ['search_web', 'Web search'],
  ['web_search', 'Web search'],
  ['run_shell', 'Run command'],
  ['session_dispatch', 'Dispatch conversations'],
  ['quorvik_api_key', 'API keys'],
  ['no_such_tool', 'no_such_tool'],
])('%s reads as %s', (name, title) => {
  expect(toolTitle(name)).toBe(title);
});

test.each(['en-US', 'zh-CN'] as const)('every tool has a %s title', async (language) => {
  await i18n.changeLanguage(language);
  const untitled = TOOL_NAMES.filter((name) => toolTitle(name) === name);
  expect(untitled).toEqual([]);
  expect(toolTitle('web_search')).toBe(
    (RESOURCES[language] as { skills: { toolTitle: Record<string, string> } }).skills.toolTitle.webSearch,
  );
});
