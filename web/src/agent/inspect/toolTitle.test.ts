import { enUS } from '../../core/i18n/enUS';
import { i18n } from '../../core/i18n/i18n';
import { zhCN } from '../../core/i18n/zhCN';
import { TITLED_TOOL_NAMES, toolTitle } from './toolTitle';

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

test.each(['en-US', 'zh-CN'] as const)('every name of the table has a %s title', async (language) => {
  await i18n.changeLanguage(language);
  const untitled = TITLED_TOOL_NAMES.filter((name) => toolTitle(name) === name);
  expect(untitled).toEqual([]);
  expect(toolTitle('web_search')).toBe(
    (RESOURCES[language] as { skills: { toolTitle: Record<string, string> } }).skills.toolTitle.webSearch,
  );
});
