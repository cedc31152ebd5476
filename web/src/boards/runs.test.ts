import { describe, expect, it } from 'vitest';
import { boardActivityText, isLoopbackHost, matchShortcut, type BoardRun } from './runs';

const key = (key: string, mods: Partial<Record<'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
  key,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('action shortcuts', () => {
  it.each<[string, ReturnType<typeof key>, boolean, boolean]>([
    ['mod+k', key('k', { ctrlKey: true }), false, true],
    ['mod+k', key('k', { metaKey: true }), false, false],
    ['mod+k', key('K', { metaKey: true }), true, true],
    ['Ctrl+Shift+R', key('R', { ctrlKey: true, shiftKey: true }), false, true],
    ['ctrl+r', key('r', { ctrlKey: true, shiftKey: true }), false, false],
    ['control+option+d', key('d', { ctrlKey: true, altKey: true }), true, true],
    ['cmd+enter', key('Enter', { metaKey: true }), true, true],
    ['meta+enter', key('Enter'), true, false],
    ['hyper+k', key('k'), false, false],
    ['k', key('k'), false, true],
    ['k', key('k', { altKey: true }), false, false],
    ['', key(''), false, false],
  ])('%j with %j (mac %s) matches: %s', (shortcut, event, isMac, expected) => {
    expect(matchShortcut(shortcut, event, isMac)).toBe(expected);
  });
});

describe('links that stay on the controlled computer', () => {
  it.each([
    ['localhost', true],
    ['LOCALHOST', true],
    ['app.localhost', true],
    ['0.0.0.0', true],
    ['[::1]', true],
    ['::1', true],
    ['127.0.0.1', true],
    ['127.200.3.4', true],
    ['128.0.0.1', false],
    ['localhost.example.com', false],
    ['example.com', false],
    ['10.0.0.5', false],
  ])('%s: %s', (host, expected) => {
    expect(isLoopbackHost(host)).toBe(expected);
  });
});

describe('the note a conversation gets about a board run', () => {
  const start = new Date(2026, 2, 2, 9, 5).getTime();
  const run = (extra: Partial<BoardRun>): BoardRun => ({
    id: 'r1',
    boardKey: 'w::/r::ops',
    action: 'deploy',
    actionId: 'deploy',
    title: 'Deploy',
    params: {},
    trigger: { by: 'user' },
    startedAt: start,
    status: 'ok',
    finishedAt: start + 12_400,
    ...extra,
  });

  it.each<[string, Partial<BoardRun>, string]>([
    [
      'a run that went well, with its values',
      { params: { env: 'prod', token: '••••' }, trigger: { by: 'user', device: 'Phone' } },
      '09:05 user (on Phone) ran deploy (env=prod, token=••••): ok, 12s\nDetails: workspace_board runs.',
    ],
    [
      'a failure keeps its last 20 lines',
      {
        status: 'error',
        exitCode: 3,
        tail: Array.from({ length: 25 }, (_, i) => `line ${i + 1}`).join('\n'),
      },
      `09:05 user ran deploy: error, exit 3, 12s\nLast lines:\n${Array.from({ length: 20 }, (_, i) => `line ${i + 6}`).join('\n')}\nDetails: workspace_board runs.`,
    ],
    [
      'an interrupted run without an exit code',
      { status: 'interrupted', exitCode: null, tail: '' },
      '09:05 user ran deploy: interrupted, exit ?, 12s\nLast lines:\n\nDetails: workspace_board runs.',
    ],
  ])('%s', (_name, extra, expected) => {
    expect(boardActivityText(run(extra))).toBe(expected);
  });
});
