/** The Scheduled tasks page ("/tasks"): the list, a task's runs and settings, and the new-task form. */
import { Fragment, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { SchedulerEngine } from '../../agent/scheduler/schedulerEngine';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import type { ActiveComputer } from '../../core/computer/activeComputer';
import { taskDisplayName } from '../../agent/scheduler/schedulerRun';
import type { ScheduledTask, TaskRun } from '../../agent/scheduler/schedulerTypes';
import { useElementWidth } from '../../view/hooks/useElementWidth';
import { useIsPhone } from '../../view/hooks/useFormFactor';
import { showToast } from '../ui/toast';
import type { ComposerDraftBook } from '../composer/draftStore';
import { setPendingDraft } from '../scaffold/pendingComposer';
import { getRouter } from '../router';
import { useConversationIndex } from '../sessions/conversationHooks';
import { openPath } from '../../core/device/openHere';
import { ContextMenu, Menu, useContextMenu, type MenuEntry } from '../ui/Menu';
import { useT } from '../ui/useT';
import { useServiceValue, useShellServices } from '../useShellServices';
import { ModelOptions, modelOptionValue } from '../composer/ModelOptions';
import { useNavigate, useSearch } from '@tanstack/react-router';
import {
  countdown,
  missingTaskOf,
  parseTasksSearch,
  searchOfView,
  viewOfSearch,
  type TasksSearch,
  type TasksView,
  describeSchedule,
  emptyForm,
  fileLabel,
  formFromTask,
  isTaskRunning,
  pageDescription,
  runCredits,
  RUNS_SHOWN,
  formToPatch,
  formToTask,
  runDuration,
  promptNeedsClamp,
  taskConversations,
  taskSettingsRows,
  taskTotals,
  timeOf,
  type ModelChoice,
  type TaskForm,
} from './tasksPageModel';
import { useNowEvery } from '../../view/hooks/useNowEvery';

/** Below this page width (or on a phone) the list, a task and the form are separate views. */
const SPLIT_MIN_WIDTH = 1040;
const REMOTE_RELOAD_MS = 5_000;
type Tab = 'all' | 'active' | 'inactive' | 'failed' | 'runs';

const isProblem = (run: TaskRun | undefined) => run?.status === 'error' || run?.status === 'interrupted';

function useTasks() {
  const { engine } = useServices().scheduler;
  const { remoteMode } = useServices();
  // The engine rewrites its list on each change; a counter of changes drives the re-render.
  const version = useSyncExternalStore(
    (listener) => engine.subscribe(listener),
    () => engine.list(),
  );
  const [, setTick] = useState(0);
  useEffect(() => engine.subscribe(() => setTick((n) => n + 1)), [engine]);
  useEffect(() => {
    if (!engine.loaded) void engine.reload();
  }, [engine]);
  // The controlled computer's tasks change there (runs, triggers): read them again while it is online.
  useEffect(() => {
    const timer = setInterval(() => {
      if (engine.isRemote && remoteMode.snapshot().peerOnline) void engine.reload();
    }, REMOTE_RELOAD_MS);
    return () => clearInterval(timer);
  }, [engine, remoteMode]);
  return { engine, tasks: version };
}

const useNow = () => useNowEvery(1000);

function RunRow({ run, now }: { run: TaskRun; now: number }) {
  const { t } = useT();
  const computer = useActiveComputer();
  const [open, setOpen] = useState(false);
  const sessionId = run.sessionId;
  return (
    <li className="border-b border-[var(--qv-border)] py-1 text-xs" data-testid="tasks-run">
      <span className={run.status === 'error' || run.status === 'interrupted' ? 'text-red-500' : ''}>
        {timeOf(run.startedAt, now)} · {t(`tasks:run.status.${run.status}`)}
      </span>
      {run.finishedAt !== undefined && <> · {runDuration(run.finishedAt - run.startedAt, t)}</>}
      {run.toolCount !== undefined && <> · {t('tasks:run.tools', { count: run.toolCount })}</>}
      {runCredits(run.credits, t) !== undefined && <> · {runCredits(run.credits, t)}</>}
      {run.model && <> · {run.model}</>}
      {run.trigger === 'manual' && <> · {t('tasks:run.manual')}</>}
      {(run.error ?? run.summary) && (
        <button
          type="button"
          className={`block w-full text-left text-[var(--qv-muted)] ${open ? 'whitespace-pre-wrap' : 'truncate'}`}
          title={run.error ?? run.summary}
          aria-expanded={open}
          data-testid="tasks-run-summary"
          onClick={() => setOpen((v) => !v)}
        >
          {run.error ?? run.summary}
        </button>
      )}
      {run.files?.length ? (
        <div className="flex flex-wrap gap-2" data-testid="tasks-run-files">
          <span className="text-[var(--qv-muted)]">{t('tasks:run.files')}</span>
          {run.files.map((path) => (
            <button
              key={path}
              type="button"
              className="underline"
              title={path}
              onClick={() => openRunFile(computer, path, t)}
            >
              {fileLabel(path)}
            </button>
          ))}
        </div>
      ) : null}
      {sessionId && (
        <button
          type="button"
          className="underline"
          data-testid="tasks-run-conversation"
          onClick={() => void getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId } })}
        >
          {t('tasks:detail.openConversation')}
        </button>
      )}
    </li>
  );
}

/** The prompt a task runs, clamped to four lines when long, with a switch to show it whole. */
function TaskPrompt({ prompt }: { prompt: string }) {
  const { t } = useT();
  const [whole, setWhole] = useState(false);
  const clamp = promptNeedsClamp(prompt);
  return (
    <>
      <p
        className={`whitespace-pre-wrap text-xs ${clamp && !whole ? 'line-clamp-4' : ''}`}
        data-testid="tasks-prompt"
        data-clamped={clamp && !whole ? 'true' : undefined}
      >
        {prompt}
      </p>
      {clamp && (
        <button type="button" className="text-xs underline" onClick={() => setWhole((v) => !v)}>
          {whole ? t('tasks:detail.promptLess') : t('tasks:detail.promptMore')}
        </button>
      )}
    </>
  );
}

/** Opens a run's output file with this system's opener (in remote mode, a copy fetched from there). */
function openRunFile(computer: ActiveComputer, path: string, t: TFn): void {
  void openPath(computer, path).catch((e: unknown) =>
    showToast('danger', t('tasks:run.openFailed'), { description: e instanceof Error ? e.message : String(e) }),
  );
}

/** "Run now" stays busy this long after a click, so a double click triggers once. */
const RUN_NOW_BUSY_MS = 600;

function TaskRuns({ task, now }: { task: ScheduledTask; now: number }) {
  const { t } = useT();
  const [all, setAll] = useState(false);
  if (!task.runs.length) return <p className="text-xs">{t('tasks:detail.noRuns')}</p>;
  return (
    <>
      <ul>
        {(all ? task.runs : task.runs.slice(0, RUNS_SHOWN)).map((run) => (
          <RunRow key={run.id} run={run} now={now} />
        ))}
      </ul>
      {task.runs.length > RUNS_SHOWN && (
        <button
          type="button"
          className="text-xs underline"
          data-testid="tasks-runs-more"
          onClick={() => setAll((v) => !v)}
        >
          {all ? t('tasks:detail.showLess') : t('tasks:detail.showAll', { count: task.runs.length })}
        </button>
      )}
    </>
  );
}

function TaskRow({
  task,
  running,
  now,
  selected,
  onOpen,
  onEdit,
}: {
  task: ScheduledTask;
  running: boolean;
  now: number;
  selected: boolean;
  onOpen(): void;
  onEdit(): void;
}) {
  const { t } = useT();
  const context = useContextMenu();
  const actions = taskActions(useServices().scheduler.engine, task, t);
  const name = taskDisplayName(task);
  const entries: MenuEntry[] = [
    {
      label: t('tasks:action.runNow'),
      disabled: running,
      testId: `tasks-menu-run-${task.id}`,
      onSelect: actions.runNow,
    },
    {
      label: t(task.status === 'active' ? 'tasks:action.pause' : 'tasks:action.resume'),
      testId: `tasks-menu-toggle-${task.id}`,
      onSelect: actions.toggle,
    },
    { label: t('tasks:action.edit'), testId: `tasks-menu-edit-${task.id}`, onSelect: onEdit },
    {
      label: actions.latestLabel,
      disabled: !actions.latest,
      testId: `tasks-menu-latest-${task.id}`,
      onSelect: actions.openLatest,
    },
    { kind: 'separator' },
    { label: t('tasks:action.delete'), danger: true, testId: `tasks-menu-delete-${task.id}`, onSelect: actions.remove },
  ];
  const state = running
    ? t('tasks:state.running')
    : task.status === 'active'
      ? countdown(task.nextFireAt, now, t)
      : `${t(`tasks:state.${task.status}`)}${task.stopReason ? ` (${t(`tasks:stop.${task.stopReason}`)})` : ''}`;
  const last = task.runs[0];
  return (
    <li
      className="flex items-start gap-1 border-b border-[var(--qv-border)] py-2"
      data-testid="tasks-row"
      data-task-id={task.id}
      onContextMenu={context.onContextMenu}
    >
      <button
        type="button"
        className={`min-w-0 flex-1 text-left${selected ? ' font-semibold' : ''}`}
        aria-current={selected || undefined}
        onClick={onOpen}
      >
        <div className="flex items-center gap-2 text-sm">
          <span aria-hidden>{running ? '⟳' : task.status === 'active' ? '●' : '○'}</span>
          <span className="font-medium">{name}</span>
          <span className="ml-auto text-xs text-[var(--qv-muted)]">{state}</span>
        </div>
        <div className="text-xs text-[var(--qv-muted)]">
          {describeSchedule(task, t)}
          {last && (
            <span className={last.status === 'error' ? ' text-red-500' : ''}>
              {' · '}
              {t('tasks:list.last', {
                time: timeOf(last.startedAt, now),
                status: t(`tasks:run.status.${last.status}`),
              })}
            </span>
          )}
        </div>
      </button>
      <Menu
        label={t('tasks:action.more', { name })}
        testId={`tasks-menu-${task.id}`}
        trigger={<span aria-hidden>⋯</span>}
        entries={entries}
      />
      {context.menu && (
        <ContextMenu
          x={context.menu.x}
          y={context.menu.y}
          label={t('tasks:action.more', { name })}
          testId={`tasks-context-menu-${task.id}`}
          entries={entries}
          onClose={context.close}
        />
      )}
    </li>
  );
}

const CONVERSATIONS_SHOWN = 5;

function TaskConversations({ task, running, now }: { task: ScheduledTask; running: boolean; now: number }) {
  const { t, i18n } = useT();
  const rows = useConversationIndex();
  const [all, setAll] = useState(false);
  const runningSession = running ? task.runs[0]?.sessionId : undefined;
  const list = taskConversations(task, rows, now, runningSession, i18n.resolvedLanguage);
  if (!list.length) return null;
  return (
    <>
      <h3 className="text-sm font-semibold">{t('tasks:detail.conversations')}</h3>
      <ul className="text-xs" data-testid="tasks-conversations">
        {(all ? list : list.slice(0, CONVERSATIONS_SHOWN)).map((c) => (
          <li key={c.id} className={c.archived ? 'opacity-60' : ''}>
            <button
              type="button"
              className="underline"
              onClick={() => void getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId: c.id } })}
            >
              {c.label}
            </button>
            {c.archived && <> · {t('tasks:detail.archived')}</>}
            {c.current && <> · {t('tasks:state.running')}</>}
          </li>
        ))}
      </ul>
      {list.length > CONVERSATIONS_SHOWN && (
        <button type="button" className="text-xs underline" onClick={() => setAll((v) => !v)}>
          {all ? t('tasks:detail.showLess') : t('tasks:detail.showAll', { count: list.length })}
        </button>
      )}
    </>
  );
}

function Detail({
  task,
  running,
  now,
  onClose,
  onEdit,
}: {
  task: ScheduledTask;
  running: boolean;
  now: number;
  /** Absent beside the list, where there is nothing to go back to. */
  onClose?: () => void;
  onEdit(): void;
}) {
  const { t } = useT();
  const actions = taskActions(useServices().scheduler.engine, task, t, onClose ? { deleted: onClose } : {});
  const button = 'rounded border border-[var(--qv-border)] px-2 py-1';
  const [busy, setBusy] = useState(false);
  const busyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (busyTimer.current && clearTimeout(busyTimer.current)), []);
  const runNow = () => {
    setBusy(true);
    if (busyTimer.current) clearTimeout(busyTimer.current);
    busyTimer.current = setTimeout(() => setBusy(false), RUN_NOW_BUSY_MS);
    actions.runNow();
  };
  return (
    <section className="space-y-3" data-testid="tasks-detail">
      {onClose && (
        <button type="button" className="text-xs underline" onClick={onClose}>
          {t('tasks:detail.back')}
        </button>
      )}
      <h2 className="text-base font-semibold">{taskDisplayName(task)}</h2>
      <p className="text-xs text-[var(--qv-muted)]">
        {describeSchedule(task, t)}
        {task.status === 'active' && !running && (
          <> · {t('tasks:detail.next', { time: timeOf(task.nextFireAt, now) })}</>
        )}
      </p>
      <p className="text-xs text-[var(--qv-muted)]" data-testid="tasks-totals">
        {taskTotals(task, t)}
      </p>
      <div className="flex flex-wrap gap-2 text-sm">
        <button
          type="button"
          className={button}
          data-testid="tasks-run-now"
          disabled={running || busy}
          aria-busy={busy}
          onClick={runNow}
        >
          {t('tasks:action.runNow')}
        </button>
        <button type="button" className={button} onClick={actions.toggle}>
          {task.status === 'active' ? t('tasks:action.pause') : t('tasks:action.resume')}
        </button>
        <button type="button" className={button} data-testid="tasks-edit" onClick={onEdit}>
          {t('tasks:action.edit')}
        </button>
        <button
          type="button"
          className={button}
          data-testid="tasks-open-latest"
          disabled={!actions.latest}
          onClick={actions.openLatest}
        >
          {actions.latestLabel}
        </button>
        <button type="button" className="rounded border border-red-500 px-2 py-1 text-red-500" onClick={actions.remove}>
          {t('tasks:action.delete')}
        </button>
      </div>
      <h3 className="text-sm font-semibold">{t('tasks:detail.runs')}</h3>
      <TaskRuns task={task} now={now} />
      <TaskConversations task={task} running={running} now={now} />
      <h3 className="text-sm font-semibold">{t('tasks:detail.settings')}</h3>
      <dl className="grid grid-cols-[max-content_1fr] gap-x-3 text-xs" data-testid="tasks-settings">
        {taskSettingsRows(task, now, t).map((row) => (
          <Fragment key={row.key}>
            <dt className="text-[var(--qv-muted)]">{t(`tasks:settings.${row.key}`)}</dt>
            <dd>{row.value}</dd>
          </Fragment>
        ))}
      </dl>
      <h3 className="text-sm font-semibold">{t('tasks:detail.prompt')}</h3>
      <TaskPrompt prompt={task.prompt} />
    </section>
  );
}

/** The conversation the task's newest run used, else its pinned one. */
function latestSessionOf(task: ScheduledTask): string | undefined {
  return task.runs.find((run) => run.sessionId)?.sessionId ?? task.lastSessionId ?? task.sessionId;
}

type TFn = ReturnType<typeof useT>['t'];

/** What the detail's buttons and a row's menus do to a task. */
function taskActions(engine: SchedulerEngine, task: ScheduledTask, t: TFn, after: { deleted?: () => void } = {}) {
  const act = (work: Promise<unknown>, failTitle: string) =>
    void work.catch((e: unknown) =>
      showToast('danger', failTitle, { description: e instanceof Error ? e.message : String(e) }),
    );
  const latest = latestSessionOf(task);
  return {
    runNow: () =>
      act(
        engine
          .runTaskNow(task.id)
          .then(() => showToast('info', t('tasks:toast.triggered'), { description: t('tasks:toast.triggeredBody') })),
        t('tasks:toast.triggerFailed'),
      ),
    toggle: () =>
      act(
        task.status === 'active' ? engine.pauseTask(task.id) : engine.resumeTask(task.id),
        t('tasks:toast.saveFailed'),
      ),
    latest,
    openLatest: () => {
      if (latest) void getRouter().navigate({ to: '/chat/$sessionId', params: { sessionId: latest } });
    },
    latestLabel: t(
      task.sessionPerRun
        ? 'tasks:action.openLatestRun'
        : task.sessionPerDay
          ? 'tasks:action.openLatestDay'
          : 'tasks:action.openConversation',
    ),
    remove: () => {
      if (!window.confirm(t('tasks:delete.confirm'))) return;
      act(
        engine.deleteTask(task.id).then(() => after.deleted?.()),
        t('tasks:toast.saveFailed'),
      );
    },
  };
}

/** Starts a new conversation whose composer holds the example request for the AI. */
async function letAiCreate(drafts: ComposerDraftBook, example: string): Promise<void> {
  drafts.startNewChat();
  await getRouter().navigate({ to: '/chat/new' });
  setPendingDraft(example);
}

/**
 * The pinned model, chosen from the models the composer offers. A pinned model the catalogue no
 * longer lists stays shown, so an edit keeps it unless another is picked.
 */
function TaskModelPicker({
  choice,
  className,
  onPick,
}: {
  choice: ModelChoice;
  className: string;
  onPick(choice: ModelChoice): void;
}) {
  const { t } = useT();
  const { models } = useShellServices();
  const list = useServiceValue(models.subscribe, models.list);
  const value = choice.model ? modelOptionValue(choice) : '';
  const listed = !value || list.some((entry) => modelOptionValue(entry) === value);
  return (
    <select
      className={className}
      value={value}
      aria-label={t('tasks:form.modelName')}
      data-testid="tasks-form-model"
      onChange={(event) => {
        const [groupCode = '', model = ''] = event.target.value.split('\u0000');
        onPick({ model, groupCode: groupCode || 'default' });
      }}
    >
      <option value="">{t('tasks:form.pickModel')}</option>
      {!listed && (
        <option value={value}>
          {choice.groupCode === 'default' ? choice.model : `${choice.model} (${choice.groupCode})`}
        </option>
      )}
      <ModelOptions list={list} />
    </select>
  );
}

const ARCHIVE_CHOICES = [3, 7, 30];

/** "New scheduled task" without a task; "Edit scheduled task" of the given one. */
function TaskFormView({ task, onDone }: { task?: ScheduledTask; onDone(id?: string): void }) {
  const { t } = useT();
  const { engine } = useServices().scheduler;
  // A new task pins the user's current model.
  const { models } = useShellServices();
  const [form, setForm] = useState<TaskForm>(() =>
    task ? formFromTask(task, Date.now()) : emptyForm(models.current()),
  );
  const set = <K extends keyof TaskForm>(key: K, value: TaskForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const failed = (e: unknown) =>
    showToast('danger', t('tasks:toast.saveFailed'), { description: e instanceof Error ? e.message : String(e) });
  const submit = () => {
    if (task) {
      const patch = formToPatch(form, Date.now(), t);
      if (typeof patch === 'string') return failed(new Error(patch));
      void engine.updateTask(task.id, patch).then((updated) => onDone(updated?.id ?? task.id), failed);
      return;
    }
    const input = formToTask(form, t);
    if (typeof input === 'string') return failed(new Error(input));
    void engine.createTask(input).then((created) => onDone(created.id), failed);
  };
  const field = 'w-full rounded border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm';
  const archiveChoices = [...new Set([...ARCHIVE_CHOICES, ...(form.archiveDays ? [form.archiveDays] : [])])].sort(
    (x, y) => x - y,
  );
  return (
    <form
      className="space-y-3"
      data-testid="tasks-form"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <h2 className="text-base font-semibold">{t(task ? 'tasks:form.editTitle' : 'tasks:form.newTitle')}</h2>
      <label className="block text-xs">
        {t('tasks:form.name')}
        <input
          className={field}
          maxLength={40}
          value={form.name}
          placeholder={form.prompt.split('\n').find((l) => l.trim()) ?? ''}
          data-testid="tasks-form-name"
          onChange={(e) => set('name', e.target.value)}
        />
      </label>
      <label className="block text-xs">
        {t('tasks:form.prompt')}
        <textarea
          className={field}
          rows={4}
          value={form.prompt}
          data-testid="tasks-form-prompt"
          onChange={(e) => set('prompt', e.target.value)}
        />
      </label>
      <div className="flex flex-wrap gap-3 text-xs" role="radiogroup" aria-label={t('tasks:form.kind')}>
        {(['every', 'daily', 'weekly', 'monthly'] as const).map((kind) => (
          <label key={kind} className="flex items-center gap-1">
            <input type="radio" checked={form.kind === kind} onChange={() => set('kind', kind)} />
            {t(`tasks:form.kinds.${kind}`)}
          </label>
        ))}
      </div>
      {form.kind === 'every' ? (
        <>
          <div className="flex gap-2">
            <input
              className={field}
              inputMode="numeric"
              value={form.everyValue}
              data-testid="tasks-form-every"
              onChange={(e) => set('everyValue', e.target.value)}
            />
            <select
              className={field}
              value={form.everyUnit}
              data-testid="tasks-form-unit"
              onChange={(e) => set('everyUnit', e.target.value as TaskForm['everyUnit'])}
            >
              <option value="m">{t('tasks:form.units.minutes')}</option>
              <option value="h">{t('tasks:form.units.hours')}</option>
              <option value="d">{t('tasks:form.units.days')}</option>
            </select>
          </div>
          <fieldset className="space-y-1 text-xs">
            <legend>{t('tasks:form.activeHours')}</legend>
            <label className="mr-3 inline-flex items-center gap-1">
              <input type="radio" checked={!form.limitHours} onChange={() => set('limitHours', false)} />
              {t('tasks:form.allDay')}
            </label>
            <label className="inline-flex items-center gap-1">
              <input
                type="radio"
                checked={form.limitHours}
                data-testid="tasks-form-limit"
                onChange={() => set('limitHours', true)}
              />
              {t('tasks:form.limitedHours')}
            </label>
            {form.limitHours && (
              <div className="flex items-center gap-2">
                <input
                  className={field}
                  value={form.windowStart}
                  aria-label={t('tasks:form.windowStart')}
                  data-testid="tasks-form-window-start"
                  onChange={(e) => set('windowStart', e.target.value)}
                />
                –
                <input
                  className={field}
                  value={form.windowEnd}
                  aria-label={t('tasks:form.windowEnd')}
                  data-testid="tasks-form-window-end"
                  onChange={(e) => set('windowEnd', e.target.value)}
                />
              </div>
            )}
          </fieldset>
        </>
      ) : (
        <div className="space-y-2">
          <label className="block text-xs">
            {t('tasks:form.times')}
            <input
              className={field}
              value={form.times}
              placeholder={t('tasks:form.timesHint')}
              data-testid="tasks-form-times"
              onChange={(e) => set('times', e.target.value)}
            />
          </label>
          {form.kind === 'weekly' && (
            <div className="flex flex-wrap gap-2 text-xs">
              {[1, 2, 3, 4, 5, 6, 7].map((d) => (
                <label key={d} className="flex items-center gap-1">
                  <input
                    type="checkbox"
                    checked={form.days.includes(d)}
                    onChange={(e) =>
                      set('days', e.target.checked ? [...form.days, d].sort() : form.days.filter((x) => x !== d))
                    }
                  />
                  {t(`tasks:day.${['mon', 'tue', 'wed', 'thu', 'fri', 'sat', 'sun'][d - 1]}`)}
                </label>
              ))}
            </div>
          )}
          {form.kind === 'monthly' && (
            <label className="block text-xs">
              {t('tasks:form.dates')}
              <input
                className={field}
                value={form.dates}
                placeholder={t('tasks:form.datesHint')}
                onChange={(e) => set('dates', e.target.value)}
              />
            </label>
          )}
        </div>
      )}
      <fieldset className="space-y-1 text-xs">
        <legend>{t('tasks:form.model')}</legend>
        <label className="mr-3 inline-flex items-center gap-1">
          <input
            type="radio"
            checked={form.pinModel}
            data-testid="tasks-form-pin"
            onChange={() => set('pinModel', true)}
          />
          {t('tasks:form.pinnedModel')}
        </label>
        <label className="inline-flex items-center gap-1">
          <input
            type="radio"
            checked={!form.pinModel}
            data-testid="tasks-form-follow"
            onChange={() => set('pinModel', false)}
          />
          {t('tasks:form.followModel')}
        </label>
        {form.pinModel && (
          <TaskModelPicker
            choice={{ model: form.model, groupCode: form.groupCode }}
            className={field}
            onPick={(choice) => {
              set('model', choice.model);
              set('groupCode', choice.groupCode);
            }}
          />
        )}
      </fieldset>
      <label className="block text-xs">
        {t('tasks:form.session')}
        <select
          className={field}
          value={form.session}
          data-testid="tasks-form-session"
          onChange={(e) => set('session', e.target.value as TaskForm['session'])}
        >
          <option value="same">{t('tasks:form.sessions.same')}</option>
          <option value="perDay">{t('tasks:form.sessions.perDay')}</option>
          <option value="perRun">{t('tasks:form.sessions.perRun')}</option>
        </select>
        <span className="text-[var(--qv-muted)]">{t(`tasks:form.sessionHints.${form.session}`)}</span>
      </label>
      {form.session !== 'same' && (
        <label className="block text-xs">
          {t('tasks:form.archive')}
          <select
            className={field}
            value={form.archiveDays === null ? 'never' : String(form.archiveDays)}
            data-testid="tasks-form-archive"
            onChange={(e) => set('archiveDays', e.target.value === 'never' ? null : Number(e.target.value))}
          >
            <option value="never">{t('tasks:form.archiveNever')}</option>
            {archiveChoices.map((days) => (
              <option key={days} value={String(days)}>
                {t('tasks:form.archiveDays', { count: days })}
              </option>
            ))}
          </select>
        </label>
      )}
      {form.session !== 'perRun' && (
        <label className="block text-xs">
          {t('tasks:form.history')}
          <input
            className={field}
            inputMode="numeric"
            value={form.historyRounds}
            placeholder={t('tasks:form.historyUnlimited')}
            data-testid="tasks-form-history"
            onChange={(e) => set('historyRounds', e.target.value)}
          />
        </label>
      )}
      <label className="flex items-center gap-2 text-xs">
        <input type="checkbox" checked={form.recurring} onChange={(e) => set('recurring', e.target.checked)} />
        {t('tasks:form.repeat')}
      </label>
      {!task && (
        <label className="flex items-center gap-2 text-xs">
          <input
            type="checkbox"
            checked={form.fireImmediately}
            data-testid="tasks-form-now"
            onChange={(e) => set('fireImmediately', e.target.checked)}
          />
          {t('tasks:form.runNow')}
        </label>
      )}
      <label className="block text-xs">
        {t('tasks:form.autoPause')}
        <select
          className={field}
          value={form.expiryDays === null ? 'never' : String(form.expiryDays)}
          data-testid="tasks-form-expiry"
          onChange={(e) => set('expiryDays', e.target.value === 'never' ? null : (Number(e.target.value) as 7 | 30))}
        >
          <option value="7">{t('tasks:form.expiry.7')}</option>
          <option value="30">{t('tasks:form.expiry.30')}</option>
          <option value="never">{t('tasks:form.expiry.never')}</option>
        </select>
      </label>
      <div className="flex gap-2">
        <button
          type="submit"
          className="rounded bg-[var(--qv-accent,#2563eb)] px-3 py-1 text-sm text-white"
          data-testid="tasks-form-save"
        >
          {t(task ? 'tasks:form.save' : 'tasks:form.create')}
        </button>
        <button
          type="button"
          className="rounded border border-[var(--qv-border)] px-3 py-1 text-sm"
          onClick={() => onDone(task?.id)}
        >
          {t('tasks:form.cancel')}
        </button>
      </div>
    </form>
  );
}

/** "/tasks" as routed: the open task and the form live in the search, so links and back work. */
export function TasksRoutePage() {
  const navigate = useNavigate();
  const search = parseTasksSearch(useSearch({ strict: false }) as Record<string, unknown>);
  return (
    <TasksPage
      route={{
        search,
        setSearch: (next) => void navigate({ to: '/tasks', search: next as never }),
      }}
    />
  );
}

export function TasksPage({
  route,
}: {
  /** The routed search; without it the page keeps its view to itself. */
  route?: { search: TasksSearch; setSearch(next: TasksSearch): void };
} = {}) {
  const { t } = useT();
  const { engine, tasks } = useTasks();
  const { drafts } = useShellServices().chat;
  const now = useNow();
  const phone = useIsPhone();
  const box = useRef<HTMLDivElement>(null);
  const width = useElementWidth(box);
  const [tab, setTab] = useState<Tab>('all');
  const [localView, setLocalView] = useState<TasksView>({ kind: 'list' });
  const view = route ? viewOfSearch(route.search) : localView;
  const setView = (next: TasksView) => (route ? route.setSearch(searchOfView(next)) : setLocalView(next));
  const loaded = engine.loaded;
  const missing = loaded
    ? missingTaskOf(
        view,
        tasks.map((task) => task.id),
      )
    : undefined;
  useEffect(() => {
    if (missing && route) route.setSearch({});
  }, [missing, route]);
  const [problemsOnly, setProblemsOnly] = useState(false);
  const { remoteMode } = useServices();
  const { mode } = useSyncExternalStore(remoteMode.subscribe, remoteMode.snapshot);
  const remoteDevice = mode.kind === 'remote' ? mode.device.name || mode.deviceId : undefined;
  const split = !phone && width >= SPLIT_MIN_WIDTH && tasks.length > 0;
  const running = tasks.filter((task) => isTaskRunning(task, engine)).length;
  const anyFailed = tasks.some((task) => isProblem(task.runs[0]));
  // The failed tab leaves once nothing has failed lately.
  const current: Tab = tab === 'failed' && !anyFailed ? 'all' : tab;
  const shown = tasks.filter((task) =>
    current === 'failed'
      ? isProblem(task.runs[0])
      : current === 'all' ||
        current === 'runs' ||
        (current === 'active' ? task.status === 'active' : task.status !== 'active'),
  );
  // Beside the list the first task is shown until another is chosen.
  const open =
    view.kind === 'task' || view.kind === 'edit'
      ? tasks.find((task) => task.id === view.id)
      : split
        ? tasks[0]
        : undefined;
  const everyRun = tasks
    .flatMap((task) => task.runs.map((run) => ({ task, run })))
    .sort((a, b) => b.run.startedAt - a.run.startedAt);
  const problems = everyRun.filter(({ run }) => isProblem(run));
  const allRuns = problemsOnly ? problems : everyRun;
  const toList = () => setView({ kind: 'list' });
  const done = (id?: string) => setView(id ? { kind: 'task', id } : { kind: 'list' });
  const editing = view.kind === 'edit' && open;
  const form = editing ? <TaskFormView key={open.id} task={open} onDone={done} /> : <TaskFormView onDone={done} />;
  const showForm = view.kind === 'new' || !!editing;
  const detail = open && (
    <Detail
      task={open}
      running={isTaskRunning(open, engine)}
      now={now}
      onEdit={() => setView({ kind: 'edit', id: open.id })}
      {...(split ? {} : { onClose: toList })}
    />
  );
  const list = (
    <>
      <nav className="flex gap-4 border-b border-[var(--qv-border)] text-sm">
        {(['all', 'active', 'inactive', 'failed', 'runs'] as const)
          .filter((id) => id !== 'failed' || anyFailed)
          .map((id) => (
            <button
              key={id}
              type="button"
              className={current === id ? 'border-b-2 border-current pb-1 font-medium' : 'pb-1'}
              data-testid={`tasks-tab-${id}`}
              onClick={() => setTab(id)}
            >
              {t(`tasks:tab.${id}`)}
            </button>
          ))}
      </nav>
      {current === 'runs' && problems.length > 0 && (
        <label className="flex items-center gap-2 text-xs">
          <input
            type="checkbox"
            checked={problemsOnly}
            data-testid="tasks-problems-only"
            onChange={(e) => setProblemsOnly(e.target.checked)}
          />
          {t('tasks:runs.problemsOnly', { count: problems.length })}
        </label>
      )}
      {tasks.length === 0 ? (
        <div className="text-sm">
          <p className="font-medium">{t('tasks:empty.title')}</p>
          <p className="text-[var(--qv-muted)]">{t('tasks:empty.body')}</p>
          <button
            type="button"
            className="mt-2 rounded border border-[var(--qv-border)] px-3 py-1"
            onClick={() => void letAiCreate(drafts, t('tasks:aiCreate.examplePrompt'))}
          >
            {t('tasks:aiCreate.action')}
          </button>
        </div>
      ) : current === 'runs' ? (
        <ul>
          {allRuns.map(({ task, run }) => (
            <li key={run.id}>
              <span className="text-xs font-medium">{taskDisplayName(task)}</span>
              <ul>
                <RunRow run={run} now={now} />
              </ul>
            </li>
          ))}
        </ul>
      ) : (
        <ul>
          {shown.map((task) => (
            <TaskRow
              key={task.id}
              task={task}
              running={isTaskRunning(task, engine)}
              now={now}
              selected={split && view.kind !== 'new' && task.id === open?.id}
              onOpen={() => setView({ kind: 'task', id: task.id })}
              onEdit={() => setView({ kind: 'edit', id: task.id })}
            />
          ))}
        </ul>
      )}
    </>
  );
  let body: ReactNode;
  if (split)
    body = (
      <div className="flex gap-6" data-testid="tasks-split">
        <div className="w-[400px] shrink-0" data-testid="tasks-list">
          {list}
        </div>
        <div className="min-w-0 flex-1">{showForm ? form : detail}</div>
      </div>
    );
  else body = showForm ? form : detail ? detail : <div data-testid="tasks-list">{list}</div>;
  return (
    <div ref={box} className="w-full" data-testid="tasks-page">
      <div className={`mx-auto space-y-4 p-4 ${split ? 'max-w-6xl' : 'max-w-3xl'}`}>
        <header className="flex flex-wrap items-center gap-2">
          <h1 className="text-lg font-semibold">{t('tasks:page.title')}</h1>
          {remoteDevice !== undefined && (
            <span className="rounded border border-[var(--qv-border)] px-2 text-xs" data-testid="tasks-device">
              {t('tasks:page.deviceChip', { device: remoteDevice })}
            </span>
          )}
          {running > 0 && (
            <span className="rounded bg-emerald-600 px-2 text-xs text-white" data-testid="tasks-running">
              {t('tasks:page.running', { count: running })}
            </span>
          )}
          <button
            type="button"
            className="ml-auto rounded border border-[var(--qv-border)] px-3 py-1 text-sm"
            data-testid="tasks-ai-create"
            onClick={() => void letAiCreate(drafts, t('tasks:aiCreate.examplePrompt'))}
          >
            {t('tasks:aiCreate.action')}
          </button>
          <button
            type="button"
            className="rounded border border-[var(--qv-border)] px-3 py-1 text-sm"
            data-testid="tasks-new"
            onClick={() => setView({ kind: 'new' })}
          >
            {t('tasks:page.new')}
          </button>
        </header>
        <p className="text-xs text-[var(--qv-muted)]">{pageDescription(phone, remoteDevice, t)}</p>
        {body}
      </div>
    </div>
  );
}
