import { activeNavSlot, isNavItemActive, NAV_ITEMS } from './navItems';
import { routeKeyOf, routeMotion } from './routeMotion';
import {
  setPendingComposerPrompt,
  setPendingDraft,
  takePendingComposerPrompt,
  takePendingDraft,
} from '../scaffold/pendingComposer';

describe('navigation', () => {
  test.each([
    ['/skills', '/agents/x', 'stack-forward'],
    ['/chat', '/settings', 'tab-forward'],
    ['/tasks/1', '/tasks', 'stack-back'],
    ['/settings', '/chat/abc', 'tab-back'],
    ['/chat', '/somewhere', 'fade'],
    ['/', '/chat', 'none'],
    ['/mcp', '/hooks', 'fade'],
  ])('%s → %s is %s', (from, to, motion) => {
    expect(routeMotion(routeKeyOf(from), routeKeyOf(to))).toBe(motion);
  });

  test('"/mcp" highlights Skills on a phone and MCP only on the desktop', () => {
    const skills = NAV_ITEMS.desktop.find((i) => i.path === '/skills')!;
    const mcp = NAV_ITEMS.desktop.find((i) => i.path === '/mcp')!;
    expect(isNavItemActive(skills, '/mcp', 'phone')).toBe(true);
    expect(isNavItemActive(skills, '/mcp', 'desktop')).toBe(false);
    expect(isNavItemActive(mcp, '/mcp', 'desktop')).toBe(true);
    expect(NAV_ITEMS.phone.map((i) => i.path)).toEqual(['/chat', '/skills', '/tasks', '/settings']);
    expect(activeNavSlot('/tasks', 'phone')).toBe(3);
    expect(activeNavSlot('/skills', 'phone')).toBe(1);
  });

  test('the pending prompt and draft are taken once', () => {
    setPendingComposerPrompt('  hello ');
    expect(takePendingComposerPrompt()).toBe('hello');
    expect(takePendingComposerPrompt()).toBeUndefined();
    setPendingComposerPrompt('   ');
    expect(takePendingComposerPrompt()).toBeUndefined();
    setPendingDraft(' ', []);
    expect(takePendingDraft()).toBeUndefined();
    setPendingDraft(' text ', ['/a.png']);
    expect(takePendingDraft()).toEqual({ text: 'text', files: ['/a.png'] });
    expect(takePendingDraft()).toBeUndefined();
  });
});
