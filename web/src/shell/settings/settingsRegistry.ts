/**
 * The settings page's tabs and the sections inside each tab, registered by the modules that own
 * them. A tab shows its sections one below the other; both follow their `order`.
 */
import { useSyncExternalStore, type ComponentType } from 'react';
import { createRegistry, type Registered } from '../registry';

export interface SettingsTabEntry extends Registered {
  /** The translation key of the tab's label. */
  label: string;
  /** The translation key of a line that says what the tab holds (the tab's tooltip). */
  description?: string;
  /** The translation key of the navigation group the tab is listed under. */
  group?: string;
  /** Left out of the page while this answers false (a desktop-only tab in the browser build). */
  visible?: () => boolean;
}

export interface SettingsSectionEntry extends Registered {
  /** The id of the tab the section belongs to. */
  tab: string;
  /** May be made with React's `lazy`; it loads when its tab is first shown. */
  component: ComponentType;
  visible?: () => boolean;
}

const tabs = createRegistry<SettingsTabEntry>();
// Section ids are unique within their tab.
const sections = createRegistry<SettingsSectionEntry & { key: string }>();

export function registerSettingsTab(tab: SettingsTabEntry): () => void {
  return tabs.register(tab);
}

export function registerSettingsSection(section: SettingsSectionEntry): () => void {
  const entry = { ...section, key: section.id, id: `${section.tab}\u0000${section.id}` };
  return sections.register(entry);
}

const shown = <T extends { visible?: () => boolean }>(entry: T) => entry.visible?.() ?? true;

export function settingsTabs(): SettingsTabEntry[] {
  return tabs.list().filter(shown);
}

/** The tab's sections in order, each with the id it was registered with. */
export function settingsSections(tab: string): SettingsSectionEntry[] {
  return sections
    .list()
    .filter((s) => s.tab === tab && shown(s))
    .map(({ key, ...section }) => ({ ...section, id: key }));
}

/** The tab a requested id opens: that tab when it is registered and shown, else the first one. */
export function normalizeSettingsTab(value: unknown): string {
  const list = settingsTabs();
  return list.find((tab) => tab.id === value)?.id ?? list[0]?.id ?? '';
}

/** Re-renders when a tab or a section comes or goes. */
export function useSettingsRegistry(): void {
  useSyncExternalStore(tabs.subscribe, tabs.list, tabs.list);
  useSyncExternalStore(sections.subscribe, sections.list, sections.list);
}
