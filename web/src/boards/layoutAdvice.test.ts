import { describe, expect, it } from 'vitest';
import { boardLayoutPreview, boardLayoutSuggestions, textWidth } from './layoutAdvice';
import { parseBoardManifest } from './manifest';

const manifestOf = (board: Record<string, unknown>) =>
  parseBoardManifest(JSON.stringify({ title: 'Ops', data: { s: { file: 's.json' } }, ...board }), 'ops').manifest;

const tile = (extra: Record<string, unknown>) => ({ data: 's', title: 'Services', ...extra });

describe('layout suggestions', () => {
  it.each<[string, Record<string, unknown>, unknown, string[]]>([
    [
      'a sentence as title',
      { tiles: [tile({ view: 'status', title: 'Services (production cluster only)' })] },
      [{ name: 'a', state: 'ok' }],
      [
        '- tiles.tile1: the title "Services (production cluster only)" is a sentence. Keep 2–6 words and move the scope or caveat into "subtitle".',
      ],
    ],
    [
      'a wide CJK title counts double',
      { tiles: [tile({ view: 'markdown', title: '生产集群服务状态与最近部署记录汇总表' })] },
      'text',
      [
        '- tiles.tile1: the title "生产集群服务状态与最近部署记录汇总表" is a sentence. Keep 2–6 words and move the scope or caveat into "subtitle".',
      ],
    ],
    [
      'untitled tiles',
      {
        tiles: [tile({ view: 'markdown' }), { view: 'facts', data: 's' }, { view: 'log', data: 's', id: 'out' }],
      },
      'x',
      [
        "- tiles.tile2: an untitled facts tile in the middle of the board floats between cards. Give it a title, or move it to the top as the board's opening numbers.",
        '- tiles.out: no title, so it cannot be collapsed and its refresh / ask buttons only show on hover. Give it a 2–6 word title.',
      ],
    ],
    [
      'a lone half-width tile',
      { tiles: [tile({ view: 'facts', span: 1 }), tile({ view: 'log', id: 'log' })] },
      [{ label: 'Up', value: 3 }],
      [
        '- tiles.tile1: "span": 1 with no half-width neighbour is drawn full width. Put two half-width tiles next to each other, or drop "span".',
      ],
    ],
    [
      'status rows without state or with unknown words',
      { tiles: [tile({ view: 'status' })] },
      [{ name: 'a' }, { name: 'b', state: 'ok' }, { name: 'c', state: 'sleepy' }, { name: 'd', state: 'sleepy' }],
      [
        '- tiles.tile1: 1 row(s) without "state" get a grey dot. Give every row a state: ok / warn / bad / off / running.',
        '- tiles.tile1: state word(s) "sleepy" are not recognized and get a grey dot. Use ok / warn / bad / off / running.',
      ],
    ],
    [
      'too many facts, columns and rows',
      {
        tiles: [
          tile({ view: 'facts', path: 'facts' }),
          tile({ view: 'table', path: 'table', id: 't' }),
          tile({ view: 'list', path: 'list', id: 'l' }),
        ],
      },
      {
        facts: Array.from({ length: 7 }, (_, i) => ({ label: `f${i}`, value: i })),
        table: { columns: ['a', 'b', 'c', 'd', 'e', 'f', 'g'], rows: Array.from({ length: 31 }, () => [1]) },
        list: { items: Array.from({ length: 31 }, (_, i) => ({ title: `r${i}` })) },
      },
      [
        '- tiles.tile1: 7 facts; keep the 2–4 numbers that answer the question and move the rest to a status or table tile.',
        '- tiles.t: 7 columns do not fit a side panel; keep at most 6 (drop or merge the least useful ones).',
        '- tiles.t: 31 rows; only 6 show until the user expands. Output the rows that matter (≤ 30) and put the totals in a facts tile.',
        '- tiles.l: 31 rows; only 6 show until the user expands. Output the rows that need attention first and cap the list (≤ 30); summarize the rest in a fact or the subtitle.',
      ],
    ],
    [
      'a short trend and "pct" over percentages',
      { tiles: [tile({ view: 'chart' })] },
      { kind: 'line', x: ['a', 'b', 'c'], format: 'pct', series: [{ name: 'cpu', values: [40, 55, 62] }] },
      [
        '- tiles.tile1: a trend with 3 point(s) says little; output 12–48 points, or show the numbers as facts.',
        '- tiles.tile1: "format": "pct" multiplies by 100, but the values (up to 62) are already percentages. Use "format": "percent" (the app draws it that way for now).',
      ],
    ],
    [
      'bars with long names',
      { tiles: [tile({ view: 'chart' })] },
      {
        kind: 'bar',
        x: ['authentication', 'b', 'c', 'd', 'e', 'f'],
        series: [{ name: 'n', values: [1, 2, 3, 4, 5, 6] }],
      },
      [
        '- tiles.tile1: 6 bars with long category names; the names do not fit under the bars. Use {"kind": "hbar", "items": [{label, value}]} for rankings.',
      ],
    ],
    [
      'long action titles and row buttons without a label',
      {
        actions: [
          {
            id: 'restart',
            title: 'Restart the selected service now',
            run: ['echo', '{name}'],
            params: [{ id: 'name' }],
          },
        ],
        tiles: [tile({ view: 'status', rowAction: { action: 'restart', params: { name: '{name}' } } })],
      },
      [{ name: 'a', state: 'ok' }],
      [
        '- tiles.tile1.rowAction: the row button shows "Restart the selected service now" on every row. Add a short "label" (one verb, e.g. "Restart").',
        '- actions.restart: the button "Restart the selected service now" is too long for the action bar (it moves into "More"). Keep it under ~12 CJK or ~24 Latin characters; details go in SKILL.md.',
      ],
    ],
    [
      'header texts',
      {
        tiles: [tile({ view: 'markdown' })],
        header: [
          { stat: 's', text: 'CPU {cpu|pct}' },
          { stat: 's', text: 'Deployments waiting for review {n}' },
        ],
      },
      { cpu: 73, n: 2 },
      [
        '- header[0]: "|pct" multiplies by 100 but cpu is 73; use "|percent".',
        '- header[1]: "Deployments waiting for review {n}" is long for a header widget; keep it under ~12 CJK or ~24 Latin characters with the value.',
      ],
    ],
    ['a tidy board', { tiles: [tile({ view: 'status' })] }, [{ name: 'a', state: 'ok' }], []],
  ])('%s', (_name, board, value, expected) => {
    expect(boardLayoutSuggestions(manifestOf(board), () => value)).toEqual(expected);
  });

  it('asks to merge tiles past ten', () => {
    const tiles = Array.from({ length: 11 }, (_, i) => tile({ view: 'markdown', id: `t${i}` }));
    expect(boardLayoutSuggestions(manifestOf({ tiles }), () => undefined)).toEqual([
      '- 11 tiles: a board reads best with 4–8. Merge related tiles or move rarely-read ones to a second board.',
    ]);
  });

  it('measures CJK and full-width characters as two', () => {
    expect([textWidth('abc'), textWidth('看板'), textWidth('ＡＢ'), textWidth('한')]).toEqual([3, 4, 4, 2]);
  });
});

describe('layout preview', () => {
  it.each<[string, Record<string, unknown>, string[]]>([
    ['no tiles, no actions', {}, []],
    [
      'actions only',
      { actions: [{ id: 'go', title: 'Go', run: 'echo go' }] },
      ['- No tiles: the actions fill the board as large buttons.'],
    ],
    [
      'pairs in every width',
      {
        tiles: [
          tile({ view: 'facts', span: 1, title: 'Now', path: 'facts' }),
          tile({ view: 'chart', span: 1, title: 'Trend', path: 'chart' }),
          tile({ view: 'status', span: 1, title: 'Hosts', path: 'hosts' }),
          tile({ view: 'list', span: 1, title: 'Events', path: 'events' }),
          tile({ view: 'status', title: 'Jobs', path: 'hosts' }),
          tile({ view: 'markdown', title: 'Notes', path: 'notes' }),
          tile({ view: 'table', title: 'Table', path: 'table' }),
        ],
      },
      [
        '- Narrow (< 440 px, phones): one column, in declaration order.',
        '- Side panel (440–1099 px, the usual case): ["Now" (facts, 2 numbers) | "Trend" (chart, line, 3 points)] / ["Hosts" (status, 9 rows, 6 shown) | "Events" (list, 2 rows)] (side by side from 720 px) / "Jobs" (status, 9 rows, 6 shown) / "Notes" (markdown) / "Table" (table, 1 rows)',
        '- Wide window (≥ 1100 px): ["Now" (facts, 2 numbers) | "Trend" (chart, line, 3 points)] / ["Hosts" (status, 9 rows, 6 shown) | "Events" (list, 2 rows)] / ["Jobs" (status, 9 rows, 6 shown) | "Notes" (markdown)] / "Table" (table, 1 rows)',
      ],
    ],
  ])('%s', (_name, board, expected) => {
    const value = {
      facts: [
        { label: 'a', value: 1 },
        { label: 'b', value: 2 },
      ],
      chart: { kind: 'line', x: [1, 2, 3], series: [{ name: 'n', values: [1, 2, 3] }] },
      hosts: Array.from({ length: 9 }, (_, i) => ({ name: `h${i}`, state: 'ok' })),
      events: [{ title: 'a' }, { title: 'b' }],
      notes: 'hello',
      table: { columns: ['a'], rows: [[1]] },
    };
    expect(boardLayoutPreview(manifestOf(board), () => value)).toEqual(expected);
  });
});
