/** The two layout variants and how the current one is chosen from the visual theme. */
import type { FormFactor } from '../../core/device/formFactor';
import { visualThemeLayout, visualThemePhoneChrome } from '../../core/settings/theme';

export type LayoutVariantId = 'workbench' | 'codex';
export type ComposerSlot =
  | 'workspace'
  | 'attach'
  | 'skills'
  | 'approval'
  | 'plus'
  | 'agent'
  | 'gauge'
  | 'thinking'
  | 'model'
  | 'modelEffort'
  | 'send';

export interface SessionListExtras {
  toolbar: boolean;
  creditsFooter: boolean;
  sectionTitle: 'conversations' | 'projects';
  tagFilterBar: boolean;
  tagsInPanelMenu: boolean;
  sessionRow: 'full' | 'compact';
  workspaceTimeHeaders: boolean;
  newWorkspaceRow: boolean;
}

export interface LayoutVariant {
  id: LayoutVariantId;
  appliesTo: 'all' | 'desktop';
  hasPhoneShell: boolean;
  hasSidePane: boolean;
  composer: { top: ComposerSlot[]; leading: ComposerSlot[]; trailing: ComposerSlot[] };
  phoneComposer: { collapsed: ComposerSlot[]; expanded: ComposerSlot[] };
  changesBar: 'above' | 'turnEnd';
  sessionList: SessionListExtras;
  defaults: {
    processCollapseThreshold: number;
    compactionNotice: boolean;
    chatMinWidth: number;
    userMessageActions: 'hover' | 'always';
  };
}

export const LAYOUT_VARIANTS: Readonly<Record<LayoutVariantId, LayoutVariant>> = {
  workbench: {
    id: 'workbench',
    appliesTo: 'all',
    hasPhoneShell: false,
    hasSidePane: false,
    composer: { top: [], leading: ['attach', 'skills', 'approval'], trailing: ['gauge', 'thinking', 'model', 'send'] },
    phoneComposer: { collapsed: [], expanded: [] },
    changesBar: 'above',
    sessionList: {
      toolbar: true,
      creditsFooter: true,
      sectionTitle: 'conversations',
      tagFilterBar: true,
      tagsInPanelMenu: false,
      sessionRow: 'full',
      workspaceTimeHeaders: true,
      newWorkspaceRow: true,
    },
    defaults: { processCollapseThreshold: 8, compactionNotice: false, chatMinWidth: 360, userMessageActions: 'hover' },
  },
  codex: {
    id: 'codex',
    appliesTo: 'desktop',
    hasPhoneShell: true,
    hasSidePane: true,
    composer: {
      top: ['workspace'],
      leading: ['plus', 'approval', 'agent'],
      trailing: ['gauge', 'modelEffort', 'send'],
    },
    phoneComposer: { collapsed: ['plus', 'send'], expanded: ['plus', 'approval', 'agent', 'modelEffort', 'send'] },
    changesBar: 'turnEnd',
    sessionList: {
      toolbar: false,
      creditsFooter: false,
      sectionTitle: 'projects',
      tagFilterBar: false,
      tagsInPanelMenu: true,
      sessionRow: 'compact',
      workspaceTimeHeaders: false,
      newWorkspaceRow: false,
    },
    defaults: { processCollapseThreshold: 0, compactionNotice: true, chatMinWidth: 300, userMessageActions: 'always' },
  },
};

export interface VariantChoice {
  variant: LayoutVariant;
  phoneChrome: 'grid' | 'floating';
  mobileChrome: boolean;
  codexPhone: boolean;
}

export function chooseLayoutVariant(visualTheme: unknown, formFactor: FormFactor): VariantChoice {
  let variant = LAYOUT_VARIANTS[visualThemeLayout(visualTheme)];
  const phone = formFactor === 'phone';
  if (phone && variant.appliesTo !== 'all' && !variant.hasPhoneShell) variant = LAYOUT_VARIANTS.workbench;
  const themeChrome = visualThemePhoneChrome(visualTheme);
  const phoneChrome = phone && !variant.hasPhoneShell && themeChrome === 'floating' ? 'floating' : 'grid';
  const mobile = formFactor !== 'desktop';
  const mobileChrome = mobile && !(formFactor === 'tablet' && variant.hasPhoneShell);
  return { variant, phoneChrome, mobileChrome, codexPhone: phone && variant.id === 'codex' };
}
