/** Navigation destinations of the sidebar and the phone tab bar, with their active-state rules. */
import type { FormFactor } from '../../core/device/formFactor';

export interface NavItem {
  path: '/chat' | '/agents' | '/skills' | '/mcp' | '/hooks' | '/tasks' | '/settings';
  /** Key in the "shell" namespace. */
  labelKey: string;
  desktop: number;
  phone?: number;
}

const ALL: readonly NavItem[] = [
  { path: '/chat', labelKey: 'shell:nav.chat', desktop: 1, phone: 1 },
  { path: '/agents', labelKey: 'shell:nav.agents', desktop: 2 },
  { path: '/skills', labelKey: 'shell:nav.skills', desktop: 3, phone: 2 },
  { path: '/mcp', labelKey: 'shell:nav.mcp', desktop: 4 },
  { path: '/hooks', labelKey: 'shell:nav.hooks', desktop: 5 },
  { path: '/tasks', labelKey: 'shell:nav.tasks', desktop: 6, phone: 3 },
  { path: '/settings', labelKey: 'shell:nav.settings', desktop: 7, phone: 4 },
];

export const NAV_ITEMS = {
  desktop: [...ALL].sort((a, b) => a.desktop - b.desktop),
  phone: ALL.filter((i) => i.phone !== undefined).sort((a, b) => a.phone! - b.phone!),
} as const;

export const EXTENSION_PATHS = ['/agents', '/skills', '/mcp', '/hooks'] as const;

export function navItemsFor(formFactor: FormFactor): readonly NavItem[] {
  return formFactor === 'phone' ? NAV_ITEMS.phone : NAV_ITEMS.desktop;
}

export function isNavItemActive(item: NavItem, path: string, formFactor: FormFactor): boolean {
  if (path === item.path) return true;
  return formFactor === 'phone' && item.path === '/skills' && ['/mcp', '/hooks', '/agents'].includes(path);
}

/** The phone tab bar holds an accessory after its second item, so later slots shift by one. */
export function activeNavSlot(path: string, formFactor: FormFactor): number {
  const items = navItemsFor(formFactor);
  const index = items.findIndex((item) => isNavItemActive(item, path, formFactor));
  if (index < 0) return -1;
  return formFactor === 'phone' && index >= 2 ? index + 1 : index;
}

/** The sidebar's section of any path. */
export function sidebarSection(path: string): string {
  for (const prefix of ['/agents', '/tasks', '/skills', '/mcp', '/hooks', '/settings']) {
    if (path === prefix || path.startsWith(`${prefix}/`)) return prefix;
  }
  return '/chat';
}
