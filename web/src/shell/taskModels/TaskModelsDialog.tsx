/** One dialog for the models of background calls, the default image and video models and the web search engine. */
import { SlidersHorizontal } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { DEFAULT_IMAGE_MODEL, DEFAULT_VIDEO_MODEL } from '../../model/catalog/media';
import { modelKind } from '../../model/catalog/modelKind';
import {
  hasCustomTaskModels,
  TASK_MODEL_IDS,
  taskModelsSignature,
  taskStrategy,
  type TaskModelId,
} from '../../core/settings/taskModels';
import { useIsPhone } from '../../view/hooks/useFormFactor';
import { modelPriceChip } from '../../view/workbench/taskModels/modelPriceChip';
import { type ModelCatalogEntry, type ModelChoice } from '../services';
import { useServiceValue, useShellServices } from '../useShellServices';
import { Modal } from '../ui/Dialog';
import { useTaskModelSettings, type TaskModelSettings } from './taskModelSettings';
import { useT } from '../ui/useT';

type Scope = 'chat' | 'image' | 'video';
type RowId = TaskModelId | 'image' | 'video' | 'search';

const TITLE_KEYS: Record<TaskModelId, string> = {
  explore: 'explore',
  'general-purpose': 'generalPurpose',
  gui: 'gui',
  compaction: 'compaction',
  guardian: 'guardian',
};

/** The groups of a list in order of first appearance, the default group first. */
export function groupsOf(list: readonly ModelCatalogEntry[], scope: Scope): { code: string; name: string }[] {
  const groups: { code: string; name: string }[] = [];
  for (const entry of list) {
    if (scope !== 'chat' && modelKind(entry.model) !== scope) continue;
    if (!groups.some((g) => g.code === entry.groupCode))
      groups.push({ code: entry.groupCode, name: entry.groupName || entry.groupCode });
  }
  const index = groups.findIndex((g) => g.code === 'default');
  if (index > 0) groups.unshift(...groups.splice(index, 1));
  return groups;
}

function modelsOf(list: readonly ModelCatalogEntry[], group: string, scope: Scope): ModelCatalogEntry[] {
  return list.filter(
    (e) => e.groupCode === group && (scope === 'chat' ? modelKind(e.model) === 'chat' : modelKind(e.model) === scope),
  );
}

function GroupModelPicker({
  scope,
  group,
  model,
  onChange,
}: {
  scope: Scope;
  group: string;
  model: string;
  onChange: (group: string, model: string) => void;
}) {
  const { t } = useT();
  const services = useShellServices();
  const list = useServiceValue(services.models.subscribe, services.models.taskList ?? services.models.list);
  const [search, setSearch] = useState('');
  const groups = groupsOf(list, scope);
  const models = modelsOf(list, group, scope).filter((e) =>
    e.model.toLowerCase().includes(search.trim().toLowerCase()),
  );
  return (
    <div className="flex flex-col gap-2">
      <label className="flex items-center gap-2 text-xs">
        {t('taskModels:dialog.group')}
        <select
          aria-label={t('taskModels:dialog.group')}
          className="qv-select rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm"
          value={group}
          onChange={(event) => {
            const next = event.target.value;
            const offered = modelsOf(list, next, scope);
            onChange(next, offered.some((e) => e.model === model) ? model : (offered[0]?.model ?? model));
          }}
        >
          {!groups.some((g) => g.code === group) && <option value={group}>{group}</option>}
          {groups.map((g) => (
            <option key={g.code} value={g.code}>
              {g.code === 'default' ? t('taskModels:dialog.defaultGroup', { name: g.name }) : g.name}
            </option>
          ))}
        </select>
      </label>
      <input
        aria-label={t('taskModels:dialog.searchModels')}
        placeholder={t('taskModels:dialog.searchModels')}
        className="qv-input rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1 text-sm"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
      />
      <div role="listbox" aria-label={t('taskModels:dialog.model')} className="max-h-48 overflow-y-auto">
        {models.length === 0 && <p className="text-xs text-[var(--qv-muted)]">{t('taskModels:dialog.noMatch')}</p>}
        {models.map((entry) => {
          const price = services.models.priceOf?.(entry);
          const chip = price ? modelPriceChip(price.row, price.context) : null;
          return (
            <button
              key={entry.model}
              type="button"
              role="option"
              aria-selected={entry.model === model}
              className="flex w-full items-center gap-2 rounded px-2 py-1 text-left text-sm hover:bg-[var(--qv-hover)]"
              onClick={() => onChange(group, entry.model)}
            >
              <span className="flex-1 truncate">{entry.model}</span>
              <span className="text-xs text-[var(--qv-muted)]" title={chip?.lines.join('\n')}>
                {chip?.chip ?? t('taskModels:price.unknown')}
              </span>
              {entry.model === model && <span aria-hidden>✓</span>}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function Row({
  id,
  title,
  hint,
  summary,
  active,
  expanded,
  onToggle,
  children,
}: {
  id: RowId;
  title: string;
  hint: string;
  summary: string;
  active: boolean;
  expanded: boolean;
  onToggle: () => void;
  children: React.ReactNode;
}) {
  const { t } = useT();
  const phone = useIsPhone();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!expanded) return;
    const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
    box.current?.scrollIntoView?.({ block: 'nearest', behavior: reduced ? 'auto' : 'smooth' });
  }, [expanded]);
  return (
    <div ref={box} className="border-b border-[var(--qv-border)] py-1" data-task-row={id}>
      <button
        type="button"
        aria-label={t('taskModels:dialog.configure', { task: title })}
        aria-expanded={expanded}
        className="flex w-full items-center gap-2 py-1 text-left text-sm"
        onClick={onToggle}
      >
        <span className="flex-1">
          <span className="font-medium">{title}</span>
          {!phone && <span className="block text-xs text-[var(--qv-muted)]">{hint}</span>}
        </span>
        <span className="text-xs text-[var(--qv-muted)]" data-testid={`task-summary-${id}`}>
          {active && (
            <span aria-hidden className="mr-1 text-[var(--qv-brand)]">
              ●
            </span>
          )}
          {summary}
        </span>
        <span aria-hidden>{expanded ? '▾' : '▸'}</span>
      </button>
      {expanded && (
        <div className="flex flex-col gap-2 py-2 pl-2">
          {phone && <p className="text-xs text-[var(--qv-muted)]">{hint}</p>}
          {children}
        </div>
      )}
    </div>
  );
}

function MediaRow({
  scope,
  settings,
  expanded,
  onToggle,
}: {
  scope: 'image' | 'video';
  settings: TaskModelSettings;
  expanded: boolean;
  onToggle: () => void;
}) {
  const { t } = useT();
  const { values } = settings;
  const stored = scope === 'image' ? values.imageModel : values.videoModel;
  const storedGroup = scope === 'image' ? values.imageModelGroup : values.videoModelGroup;
  const fallback = scope === 'image' ? DEFAULT_IMAGE_MODEL : DEFAULT_VIDEO_MODEL;
  const model = stored || fallback;
  const group = storedGroup || 'default';
  const active = !!stored && !(stored === fallback && !storedGroup);
  const set = (m: string | undefined, g?: string) =>
    scope === 'image' ? settings.setImageModel(m, g) : settings.setVideoModel(m, g);
  const title = t(`taskModels:dialog.${scope}.title`);
  return (
    <Row
      id={scope}
      title={title}
      hint={t(`taskModels:dialog.${scope}.hint`)}
      summary={`${model} · ${group}`}
      active={active}
      expanded={expanded}
      onToggle={onToggle}
    >
      <GroupModelPicker scope={scope} group={group} model={model} onChange={(g, m) => set(m, g)} />
      {active && (
        <button type="button" className="self-start text-xs text-[var(--qv-brand)]" onClick={() => set(undefined)}>
          {t('taskModels:dialog.backToDefault', { model: fallback })}
        </button>
      )}
    </Row>
  );
}

export function TaskModelsDialog({
  mainModel,
  openSignal = 0,
  onClose,
}: {
  mainModel: ModelChoice | null;
  openSignal?: number;
  onClose?: () => void;
}) {
  const { t } = useT();
  const phone = useIsPhone();
  const settings = useTaskModelSettings();
  const { taskModels, taskModelsSeen: seen, webSearchEngine: engine } = settings.values;
  const [open, setOpen] = useState(false);
  const [expanded, setExpanded] = useState<RowId | null>(null);
  const lastSignal = useRef(openSignal);
  useEffect(() => {
    if (openSignal > lastSignal.current) setOpen(true);
    lastSignal.current = openSignal;
  }, [openSignal]);
  const dot = useMemo(
    () => hasCustomTaskModels(taskModels) && taskModelsSignature(taskModels) !== (seen ?? ''),
    [taskModels, seen],
  );
  const close = () => {
    settings.markTaskModelsSeen();
    setExpanded(null);
    setOpen(false);
    onClose?.();
  };
  const toggle = (id: RowId) => setExpanded((current) => (current === id ? null : id));
  const mainName = mainModel?.model ?? t('taskModels:dialog.mainModel');

  return (
    <>
      {!onClose && (
        <button
          type="button"
          className="qv-icon-btn relative text-xs"
          data-testid="task-models-button"
          aria-label={t('taskModels:dialog.title')}
          title={t('taskModels:dialog.title')}
          onClick={() => setOpen(true)}
        >
          <SlidersHorizontal size={15} aria-hidden />
          {/* The words only where the header has room (a container of that name holds it). */}
          <span className="ml-1 hidden whitespace-nowrap @min-[44rem]/header:inline">
            {t('taskModels:dialog.title')}
          </span>
          {dot && (
            <span
              data-testid="task-models-dot"
              className="absolute right-0 top-0 h-1.5 w-1.5 rounded-full bg-[var(--qv-brand)]"
            />
          )}
        </button>
      )}
      {open && (
        <Modal title={t('taskModels:dialog.title')} onClose={close} width={560} testId="task-models-dialog">
          <p className="mb-3 text-xs text-[var(--qv-muted)]">
            {t(phone ? 'taskModels:dialog.descriptionPhone' : 'taskModels:dialog.description')}
          </p>
          <div className="max-h-[70vh] overflow-y-auto">
            <h3 className="text-xs font-semibold uppercase text-[var(--qv-muted)]">
              {t('taskModels:dialog.background')}
            </h3>
            {TASK_MODEL_IDS.map((task) => {
              const strategy = taskStrategy(taskModels, task);
              const fixed = strategy.kind === 'fixed' ? strategy : null;
              const title = t(`system:taskModel.${TITLE_KEYS[task]}.title`);
              return (
                <Row
                  key={task}
                  id={task}
                  title={title}
                  hint={t(`system:taskModel.${TITLE_KEYS[task]}.hint`)}
                  summary={
                    fixed
                      ? `${fixed.model} · ${fixed.groupCode ?? 'default'}`
                      : t('taskModels:dialog.followsMain', { model: mainName })
                  }
                  active={taskModels[task] !== undefined}
                  expanded={expanded === task}
                  onToggle={() => toggle(task)}
                >
                  <div role="radiogroup" aria-label={t('taskModels:dialog.runMode')} className="flex gap-3 text-sm">
                    <label className="flex items-center gap-1">
                      <input
                        type="radio"
                        checked={!fixed}
                        onChange={() => settings.setTaskModel(task, { kind: 'current' })}
                      />
                      {t('taskModels:dialog.follow')}
                    </label>
                    <label className="flex items-center gap-1">
                      <input
                        type="radio"
                        checked={!!fixed}
                        onChange={() =>
                          settings.setTaskModel(task, {
                            kind: 'fixed',
                            model: mainModel?.model ?? '',
                            groupCode: mainModel?.groupCode || 'default',
                          })
                        }
                      />
                      {t('taskModels:dialog.manual')}
                    </label>
                  </div>
                  {fixed && (
                    <GroupModelPicker
                      scope="chat"
                      group={fixed.groupCode ?? 'default'}
                      model={fixed.model}
                      onChange={(groupCode, model) => settings.setTaskModel(task, { kind: 'fixed', model, groupCode })}
                    />
                  )}
                </Row>
              );
            })}
            <h3 className="mt-3 text-xs font-semibold uppercase text-[var(--qv-muted)]">
              {t('taskModels:dialog.imageSection')}
            </h3>
            <MediaRow
              scope="image"
              settings={settings}
              expanded={expanded === 'image'}
              onToggle={() => toggle('image')}
            />
            <h3 className="mt-3 text-xs font-semibold uppercase text-[var(--qv-muted)]">
              {t('taskModels:dialog.videoSection')}
            </h3>
            <MediaRow
              scope="video"
              settings={settings}
              expanded={expanded === 'video'}
              onToggle={() => toggle('video')}
            />
            <h3 className="mt-3 text-xs font-semibold uppercase text-[var(--qv-muted)]">
              {t('taskModels:dialog.searchSection')}
            </h3>
            <Row
              id="search"
              title={t('taskModels:dialog.search.title')}
              hint={t('taskModels:dialog.search.hint')}
              summary={t(engine === 'google' ? 'taskModels:dialog.search.google' : 'taskModels:dialog.search.free')}
              active={engine === 'google'}
              expanded={expanded === 'search'}
              onToggle={() => toggle('search')}
            >
              <div role="radiogroup" aria-label={t('taskModels:dialog.search.title')} className="flex gap-3 text-sm">
                {(['free', 'google'] as const).map((value) => (
                  <label key={value} className="flex items-center gap-1">
                    <input
                      type="radio"
                      checked={(engine ?? 'free') === value}
                      onChange={() => settings.setWebSearchEngine(value)}
                    />
                    {t(`taskModels:dialog.search.${value}Switch`)}
                  </label>
                ))}
              </div>
            </Row>
          </div>
        </Modal>
      )}
    </>
  );
}
