/** Route keys and the motion between two routes (phone page transitions). */

export interface RouteKey {
  key: string;
  section: number;
  depth: number;
}

export type RouteMotion = 'none' | 'fade' | 'stack-forward' | 'stack-back' | 'tab-forward' | 'tab-back';

export function routeKeyOf(path: string): RouteKey {
  let key = path === '/' ? '/chat' : path.replace(/\/+$/, '');
  if (!key) key = '/chat';
  const segments = key.split('/').filter(Boolean).length;
  const table = (section: number, depth: number): RouteKey => ({ key, section, depth });
  if (key === '/chat') return table(0, 0);
  if (key.startsWith('/chat/')) return table(0, 1);
  if (key === '/skills') return table(1, 0);
  if (key === '/agents' || key === '/mcp' || key === '/hooks') return table(1, 1);
  if (key.startsWith('/agents/') || key.startsWith('/mcp/')) return table(1, 2);
  if (key === '/tasks' || key.startsWith('/tasks/')) return table(3, Math.max(0, segments - 1));
  if (key === '/settings' || key.startsWith('/settings/')) return table(4, Math.max(0, segments - 1));
  return table(-1, 0);
}

export function routeMotion(previous: RouteKey | null | undefined, next: RouteKey): RouteMotion {
  if (!previous || previous.key === next.key) return 'none';
  if (previous.section < 0 || next.section < 0) return 'fade';
  if (previous.section === next.section) {
    if (previous.depth === next.depth) return 'fade';
    return next.depth > previous.depth ? 'stack-forward' : 'stack-back';
  }
  return next.section > previous.section ? 'tab-forward' : 'tab-back';
}

export function motionDirection(motion: RouteMotion): 'forward' | 'back' | undefined {
  if (motion === 'stack-forward' || motion === 'tab-forward') return 'forward';
  if (motion === 'stack-back' || motion === 'tab-back') return 'back';
  return undefined;
}

export const PHONE_DRAWER_OPEN_EVENT = 'codex-phone:drawer-open';
export const PHONE_HOME_SEARCH_EVENT = 'codex-phone:home-search';

export function openPhoneDrawer(): void {
  window.dispatchEvent(new Event(PHONE_DRAWER_OPEN_EVENT));
}
