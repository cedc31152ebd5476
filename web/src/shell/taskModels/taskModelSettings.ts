/**
 * Where the task models dialog reads and writes: this device's settings, or, while this page
 * controls a computer that offers its settings, that computer's. There the values come from its
 * settings document and each change is one of its settings operations; a refused change is said
 * in a toast and the document read again shows what that computer kept.
 */
import { useMemo, useSyncExternalStore } from 'react';
import { t } from '../../core/i18n/i18n';
import type { ModelStrategy } from '../../core/settings/modelStrategy';
import type { TaskModels } from '../../core/settings/taskModels';
import { uiStore } from '../../core/settings/uiStore';
import { showToast } from '../../core/toast';
import { remoteSettingsView, type RemoteSettingsView } from '../../remote/controller/remoteSettingsView';
import { isUnsafeKey } from '../../remote/relay/draftDelta';
import { useUiStore } from '../../view/hooks/useUiStore';

export interface TaskModelValues {
  taskModels: TaskModels;
  taskModelsSeen: string | undefined;
  imageModel: string | undefined;
  imageModelGroup: string | undefined;
  videoModel: string | undefined;
  videoModelGroup: string | undefined;
  webSearchEngine: string | undefined;
}

export interface TaskModelSettings {
  /** The values come from a controlled computer. */
  remote: boolean;
  values: TaskModelValues;
  setTaskModel(task: string, route: ModelStrategy | undefined): void;
  markTaskModelsSeen(): void;
  setImageModel(model: string | undefined, group?: string): void;
  setVideoModel(model: string | undefined, group?: string): void;
  setWebSearchEngine(value: string): void;
}

const text = (value: unknown) => (typeof value === 'string' ? value : undefined);

function isStrategyMap(value: unknown): value is TaskModels {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

/** The values a controlled computer's settings document holds (missing or odd ones read as unset). */
export function valuesOfPrefs(prefs: Record<string, unknown> | undefined): TaskModelValues {
  const p = prefs ?? {};
  const taskModels: TaskModels = {};
  if (isStrategyMap(p.taskModels))
    for (const [task, route] of Object.entries(p.taskModels))
      if (
        !isUnsafeKey(task) &&
        route &&
        typeof route === 'object' &&
        typeof (route as { kind?: unknown }).kind === 'string'
      )
        taskModels[task] = route;
  return {
    taskModels,
    taskModelsSeen: text(p.taskModelsSeen),
    imageModel: text(p.imageModel),
    imageModelGroup: text(p.imageModelGroup),
    videoModel: text(p.videoModel),
    videoModelGroup: text(p.videoModelGroup),
    webSearchEngine: text(p.webSearchEngine),
  };
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** The operations on a controlled computer; failures of all but "markTaskModelsSeen" are told. */
export function remoteTaskModelOps(view: RemoteSettingsView): Omit<TaskModelSettings, 'remote' | 'values'> {
  const run = (name: string, args: unknown[], quiet = false) =>
    void view.callOp(name, ...args).catch((error: unknown) => {
      if (!quiet) showToast('danger', t('taskModels:dialog.remoteFailed', { error: messageOf(error) }));
    });
  return {
    setTaskModel: (task, route) => run('setTaskModel', [task, route ?? null]),
    markTaskModelsSeen: () => run('markTaskModelsSeen', [], true),
    setImageModel: (model, group) => run('setImageModel', [model ?? null, group ?? null]),
    setVideoModel: (model, group) => run('setVideoModel', [model ?? null, group ?? null]),
    setWebSearchEngine: (value) => run('setWebSearchEngine', [value]),
  };
}

const localOps: Omit<TaskModelSettings, 'remote' | 'values'> = {
  setTaskModel: (task, route) => uiStore.getState().setTaskModel(task, route),
  markTaskModelsSeen: () => uiStore.getState().markTaskModelsSeen(),
  setImageModel: (model, group) => uiStore.getState().setImageModel(model, group),
  setVideoModel: (model, group) => uiStore.getState().setVideoModel(model, group),
  setWebSearchEngine: (value) => uiStore.getState().setWebSearchEngine(value),
};

/** Shown while the controlled computer's document is still being read. */
const EMPTY_DOC = Object.freeze({ prefs: {} as Record<string, unknown> });

/** The settings the dialog shows and changes, following remote mode as it comes and goes. */
export function useTaskModelSettings(view: RemoteSettingsView = remoteSettingsView): TaskModelSettings {
  const remoteDoc = useSyncExternalStore(
    (listener) => {
      const off = view.subscribe(listener);
      return () => void off();
    },
    () => (view.active() ? (view.doc() ?? EMPTY_DOC) : null),
  );
  const taskModels = useUiStore((s) => s.taskModels);
  const taskModelsSeen = useUiStore((s) => s.taskModelsSeen);
  const imageModel = useUiStore((s) => s.imageModel);
  const imageModelGroup = useUiStore((s) => s.imageModelGroup);
  const videoModel = useUiStore((s) => s.videoModel);
  const videoModelGroup = useUiStore((s) => s.videoModelGroup);
  const webSearchEngine = useUiStore((s) => s.webSearchEngine);
  const remoteOps = useMemo(() => remoteTaskModelOps(view), [view]);
  return useMemo(() => {
    if (remoteDoc) return { remote: true, values: valuesOfPrefs(remoteDoc.prefs), ...remoteOps };
    return {
      remote: false,
      values: {
        taskModels: taskModels ?? {},
        taskModelsSeen,
        imageModel,
        imageModelGroup,
        videoModel,
        videoModelGroup,
        webSearchEngine,
      },
      ...localOps,
    };
  }, [
    remoteDoc,
    remoteOps,
    taskModels,
    taskModelsSeen,
    imageModel,
    imageModelGroup,
    videoModel,
    videoModelGroup,
    webSearchEngine,
  ]);
}
