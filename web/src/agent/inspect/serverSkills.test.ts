import { fetchServerAgentSkills } from './serverSkills';

const builtin = [
  {
    name: 'web_search',
    source: 'server',
    title: 'Web search',
    description: 'Searches the web and answers with the matching pages and their summaries.',
  },
  {
    name: 'open_url',
    source: 'server',
    title: 'Open URL',
    description: 'Reads a web page and answers with its main text.',
  },
];

test('the service answer gives the switch, the step limit and the titled skills', async () => {
  const api = {
    agentSkills: async () => ({
      enabled: false,
      max_steps: 12,
      skills: [
        { name: 'web_search', description: 'Search', parameters: { type: 'object' } },
        { name: 'stock_quote', description: 'Quotes' },
        { description: 'nameless' },
      ],
    }),
  };
  expect(await fetchServerAgentSkills(api)).toEqual({
    agentEnabled: false,
    maxSteps: 12,
    skills: [
      {
        name: 'web_search',
        source: 'server',
        title: 'Web search',
        description: 'Search',
        parameters: { type: 'object' },
      },
      { name: 'stock_quote', source: 'server', title: 'stock_quote', description: 'Quotes' },
    ],
    origin: 'remote',
  });
});

test.each([
  [
    'an empty list',
    async () => ({ skills: [], max_steps: 5 }),
    { agentEnabled: true, maxSteps: 5, skills: builtin, origin: 'builtin' },
  ],
  ['no enabled field and no list', async () => ({}), { agentEnabled: true, skills: builtin, origin: 'builtin' }],
  [
    'a rejected call',
    () => Promise.reject(new Error('offline')),
    { agentEnabled: true, skills: builtin, origin: 'builtin' },
  ],
  ['a non-object answer', async () => 'maintenance', { agentEnabled: true, skills: builtin, origin: 'builtin' }],
])('%s falls back to the built-in skills', async (_, agentSkills, expected) => {
  expect(await fetchServerAgentSkills({ agentSkills })).toEqual(expected);
});
