import { pageStorage } from '../../core/boot/pageStorage';
import { groupModelCatalog, findGroup } from './groupCatalog';
import { modelKind } from './modelKind';
import { serverConfig } from './serverConfig';
import type { ModelGroup, ModelParams, UserRecord } from './types';

export const SELECTION_KEY = 'quorvik.model-selection';
export const SELECTION_UID_KEY = 'quorvik.model-selection.uid';

export interface ModelSelection {
  model?: string;
  groupCode?: string;
  groupModelHistory?: Record<string, string>;
  modelParams?: Record<string, ModelParams>;
}

/** Where selections are read and written. */
export interface SelectionProvider {
  read(uid: string): ModelSelection | undefined;
  write(uid: string, patch: ModelSelection): void;
}

function readAll(): Record<string, ModelSelection> {
  try {
    const text = pageStorage.storage.getItem(SELECTION_KEY);
    const parsed = text ? (JSON.parse(text) as unknown) : undefined;
    return parsed && typeof parsed === 'object' ? (parsed as Record<string, ModelSelection>) : {};
  } catch {
    return {};
  }
}

const localProvider: SelectionProvider = {
  read: (uid) => readAll()[uid],
  write(uid, patch) {
    const all = readAll();
    all[uid] = { ...(all[uid] ?? {}), ...patch };
    try {
      pageStorage.storage.setItem(SELECTION_KEY, JSON.stringify(all));
      pageStorage.storage.setItem(SELECTION_UID_KEY, uid);
    } catch {
      // a failed write keeps the previous selection
    }
  },
};

/**
 * The account's model selection: this device's own, or the controlled computer's while `remote`
 * names one (the remote controller's settings view).
 */
export class ModelSelections implements SelectionProvider {
  constructor(private readonly remote: () => SelectionProvider | null) {}

  private provider(): SelectionProvider {
    return this.remote() ?? localProvider;
  }

  read(uid: string): ModelSelection | undefined {
    return this.provider().read(uid);
  }

  write(uid: string, patch: ModelSelection): void {
    this.provider().write(uid, patch);
  }
}

export function lastSelectionUid(): string | undefined {
  return pageStorage.storage.getItem(SELECTION_UID_KEY) ?? undefined;
}

/** What applying a selection reads: the selections, and which gateway groups exist now (the gateway store's). */
export interface SelectionRules {
  selections: Pick<SelectionProvider, 'read'>;
  gatewayKnown: (code: string) => boolean;
}

/** The account with its model, group, history and parameters taken from its selection. */
export function applyModelSelection(user: UserRecord, groups: ModelGroup[], rules: SelectionRules): UserRecord {
  const { gatewayKnown } = rules;
  const uid = user.uid ?? '';
  const local = uid ? rules.selections.read(uid) : undefined;
  const config = serverConfig.current();
  const allowed = (code: string | undefined): code is string =>
    !!code && serverConfig.isGroupAllowed(code, gatewayKnown);
  const filtered = serverConfig.filterGroups(groups);
  const localGroup = allowed(local?.groupCode) ? local?.groupCode : undefined;
  const groupCode: string =
    localGroup ?? (allowed(config.defaultGroup) ? config.defaultGroup : undefined) ?? filtered[0]?.code ?? 'default';
  // A model chosen in a group that is not usable now (a gateway turned off or removed) would be
  // sent to the fallback group, which does not serve it.
  const localModel = local?.model && (localGroup || !local.groupCode) ? local.model : undefined;
  let model: string | undefined = localModel || config.defaultModel;
  if (!model) {
    const group = findGroup(groups, groupCode);
    model = group ? groupModelCatalog({ user, group }).find((r) => modelKind(r) === 'chat')?.model : undefined;
  }
  const settings = { ...(user.settings ?? {}), groupCode };
  if (model) settings.model = model;
  if (local?.groupModelHistory) settings.groupModelHistory = local.groupModelHistory;
  if (local?.modelParams) settings.modelParams = local.modelParams;
  return { ...user, settings };
}

export interface PickModelInput {
  prevModel?: string;
  prevGroupCode?: string;
  nextGroupCode: string;
  nextGroupModels?: string[];
  groupModelHistory?: Record<string, string>;
  visibleModels?: { model: string }[];
}

/** The model to use after switching group, and the updated per-group history. */
export function pickModelForGroup(input: PickModelInput): {
  model: string | undefined;
  groupModelHistory: Record<string, string>;
} {
  const history = { ...(input.groupModelHistory ?? {}) };
  if (input.prevGroupCode && input.prevModel) history[input.prevGroupCode] = input.prevModel;
  const accepts = (model: string | undefined): model is string =>
    !!model && (!input.nextGroupModels || input.nextGroupModels.length === 0 || input.nextGroupModels.includes(model));
  const remembered = history[input.nextGroupCode];
  let model: string | undefined;
  if (accepts(remembered)) model = remembered;
  else if (accepts(input.prevModel)) model = input.prevModel;
  else model = input.visibleModels?.[0]?.model ?? input.nextGroupModels?.[0];
  if (model) history[input.nextGroupCode] = model;
  return { model, groupModelHistory: history };
}
