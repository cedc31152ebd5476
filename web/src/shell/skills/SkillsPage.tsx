/**
 * The skills page: the user's and the project's skills, the tool groups and the built-in manuals,
 * each row with a detail pane; list and detail side by side, one after the other on phones.
 */
import { openShareDialog } from '../../core/share/shareStore';
import { skillShareSource } from './skillShare';
import { useNavigate, useSearch } from '@tanstack/react-router';
import { ChevronLeft, Cpu, MoreHorizontal } from 'lucide-react';
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { Trans } from 'react-i18next';
import { revealInFinder } from '../../core/bridge/bridge';
import { i18n } from '../../core/i18n/i18n';
import { rootPaths, type Workspace } from '../../core/workspace/workspaces';
import { useIsPhone } from '../../view/hooks/useFormFactor';
import { Markdown } from '../../view/markdown/Markdown';
import { toolTitle } from '../../agent/inspect/toolTitle';
import { groupTextKey, toolsOfGroup, type ToolGroup, type ToolGroupId } from '../../agent/tools/registry';
import type { ComputerFiles } from '../../core/computer/activeComputer';
import { useActiveComputer, useServices } from '../../view/services/ServicesProvider';
import { formatSkillError } from '../../skills/skillMd';
import { SKILL_TRASH_KEEP_DAYS, type InstalledSkill } from '../../skills/store';
import { PageHeader, PageStage, SectionHeading, SectionTabs } from '../scaffold/PageScaffold';
import { useShellServices } from '../useShellServices';
import { copyText } from '../ui/copyText';
import { Modal } from '../ui/Dialog';
import { Menu, type MenuEntry } from '../ui/Menu';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';
import { SkillImportDialog } from './SkillImportDialog';
import { IconTile, SkillIcon, ToolGroupIcon } from './ToolGroupIcon';
import {
  clipManualPreview,
  defaultSkillsTab,
  isMissingTool,
  isShadowed,
  MANUAL_COLLAPSE_CHARS,
  projectFolderBadge,
  skillsLists,
  tabItems,
  type SkillsSearch,
  type SkillsTab,
} from './skillsPageModel';
import { skillDisplayText, useInstalledSkills, useWorkspaceProjectSkills } from './useProjectSkills';

type Tr = (key: string, options?: Record<string, unknown>) => string;

/** The workspace the page shows project skills and the local runtime of: the current one. */
function useCurrentWorkspace(): Workspace | null {
  const { workspaces } = useShellServices();
  const doc = useSyncExternalStore(workspaces.subscribe, workspaces.doc);
  return doc.workspaces.find((w) => w.id === doc.currentId) ?? null;
}

function groupTexts(group: ToolGroup, t: Tr): { label: string; summary: string; offHint: string } {
  return {
    label: t(groupTextKey(group.id, 'label')),
    summary: t(groupTextKey(group.id, 'summary')),
    offHint: group.category === 'base' ? '' : t(groupTextKey(group.id, 'offHint')),
  };
}

function useToolGroups(): { isOn: (id: ToolGroupId) => boolean; set: (id: ToolGroupId, on: boolean) => void } {
  const env = useServices().skillsPage;
  const [, setTick] = useState(0);
  useEffect(() => env.toolGroups.onChange(() => setTick((n) => n + 1)), [env.toolGroups]);
  return {
    isOn: (id) => env.toolGroups.isGroupEnabled(id),
    set: (id, on) => {
      try {
        env.toolGroups.setGroupEnabled(id, on);
      } catch {
        showToast('danger', i18n.t('skills:page.operationFailed'));
      }
    },
  };
}

async function attempt(run: () => Promise<unknown>, fallback: string): Promise<void> {
  try {
    await run();
  } catch (error) {
    showToast('danger', formatSkillError(error, fallback));
  }
}

function Switch({
  on,
  label,
  onChange,
  disabled,
}: {
  on: boolean;
  label: string;
  onChange: (on: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      className={`relative h-5 w-9 shrink-0 rounded-full transition ${on ? 'bg-[var(--qv-brand)]' : 'bg-[var(--qv-border)]'}`}
      onClick={(event) => {
        event.stopPropagation();
        onChange(!on);
      }}
    >
      <span className={`absolute top-0.5 size-4 rounded-full bg-white transition ${on ? 'left-4.5' : 'left-0.5'}`} />
    </button>
  );
}

function Badge({ children, tone }: { children: ReactNode; tone?: 'warn' }) {
  return (
    <span
      className={`rounded px-1.5 py-0.5 text-[11px] ${tone === 'warn' ? 'bg-amber-500/15 text-amber-600' : 'qv-chip'}`}
    >
      {children}
    </span>
  );
}

interface SkillEntry {
  item: string;
  skill: InstalledSkill;
  project: boolean;
  shadowed: boolean;
}

// ---- rows ------------------------------------------------------------------------------------

function Row({
  item,
  selected,
  inactive,
  onOpen,
  icon,
  title,
  summary,
  badges,
  trailing,
}: {
  item: string;
  selected: boolean;
  inactive?: boolean;
  onOpen: () => void;
  icon: ReactNode;
  title: string;
  summary?: string;
  badges?: ReactNode;
  trailing?: ReactNode;
}) {
  return (
    <li
      data-testid="skills-row"
      data-item={item}
      data-inactive={inactive ? 'true' : undefined}
      aria-current={selected ? 'true' : undefined}
      className={`flex cursor-pointer items-center gap-3 rounded-lg border px-3 py-2 ${selected ? 'border-[var(--qv-brand)]' : 'border-[var(--qv-border)]'} ${inactive ? 'opacity-60' : ''}`}
      onClick={onOpen}
    >
      {icon}
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="truncate text-sm font-medium">{title}</span>
          {badges}
        </div>
        {summary && <div className="line-clamp-2 text-xs text-[var(--qv-muted)]">{summary}</div>}
      </div>
      {trailing && (
        <div className="flex shrink-0 items-center gap-1" onClick={(event) => event.stopPropagation()}>
          {trailing}
        </div>
      )}
    </li>
  );
}

function skillStatus(entry: SkillEntry, t: Tr): ReactNode {
  if (entry.shadowed) return <Badge tone="warn">{t('skills:page.status.notInEffect')}</Badge>;
  if (!entry.skill.enabled) return <Badge>{t('skills:page.status.disabled')}</Badge>;
  return null;
}

/** A skill's folder can be shown where it is a file of its own that this computer's file manager reaches. */
function canReveal(skill: InstalledSkill, files: ComputerFiles): boolean {
  return skill.origin !== 'bundled' && !!skill.manualPath && files.opensWithLocalApps;
}

const folderOf = (path: string) => path.replace(/\/[^/]*$/, '');

// ---- the page ------------------------------------------------------------------------------

export function SkillsPage() {
  const { t } = useT();
  const phone = useIsPhone();
  const navigate = useNavigate();
  const search = useSearch({ strict: false }) as SkillsSearch;
  const workspace = useCurrentWorkspace();
  const roots = useMemo(() => (workspace ? rootPaths(workspace) : []), [workspace]);
  const workspaceId = workspace?.id ?? '';
  const installed = useInstalledSkills();
  const project = useWorkspaceProjectSkills(roots, workspaceId);
  const groups = useToolGroups();
  const { skillsPage: pageEnv, skills } = useServices();
  const computer = useActiveComputer();
  const platform = pageEnv.platform();
  const lists = skillsLists(installed, project.skills, platform);
  const tab: SkillsTab = search.tab ?? defaultSkillsTab(search.item);
  const items = tabItems(tab, lists);
  const machine = useMachineFacts(roots[0], tab === 'tools');
  const [agentOff, setAgentOff] = useState(false);
  useEffect(() => {
    let live = true;
    pageEnv
      .agentEnabled()
      .then((on) => live && setAgentOff(!on))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [pageEnv]);
  const [importing, setImporting] = useState(false);
  const [deleting, setDeleting] = useState<InstalledSkill | null>(null);

  const entryOf = (item: string): SkillEntry | null => {
    if (item.startsWith('project:')) {
      const skill = lists.project.find((s) => s.id === item.slice('project:'.length));
      return skill ? { item, skill, project: true, shadowed: isShadowed(skill, installed) } : null;
    }
    if (item.startsWith('skill:')) {
      const skill = installed.find((s) => s.id === item.slice('skill:'.length));
      return skill ? { item, skill, project: false, shadowed: false } : null;
    }
    return null;
  };

  const shown = search.item && items.includes(search.item) ? search.item : undefined;
  const split = !phone;
  const waitingForProject = tab === 'mine' && roots.length > 0 && !project.ready;
  const selected = shown ?? (split && !waitingForProject ? items[0] : undefined);

  const go = (next: SkillsSearch, replace: boolean) => {
    const clean: SkillsSearch = {
      ...(search.view ? { view: search.view } : {}),
      ...(next.tab ? { tab: next.tab } : {}),
      ...(next.item ? { item: next.item } : {}),
    };
    void navigate({ to: '/skills', search: clean as never, replace });
  };
  const open = (item: string) => go({ tab, item }, split);
  const back = () => go({ tab }, false);

  const setEnabled = (entry: SkillEntry, on: boolean) =>
    attempt(
      () =>
        entry.project
          ? skills.projectPrefs.setEnabled(workspaceId, entry.skill.id, on)
          : skills.installed.setEnabled(entry.skill.id, on),
      t('skills:page.operationFailed'),
    );
  const reveal = (skill: InstalledSkill) =>
    void revealInFinder(computer.files, skill.manualPath!).catch(() =>
      showToast('danger', t('skills:page.openFailed')),
    );

  const skillMenu = (entry: SkillEntry): MenuEntry[] => {
    const menu: MenuEntry[] = [
      {
        label: entry.skill.enabled ? t('skills:page.menu.disable') : t('skills:page.menu.enable'),
        onSelect: () => void setEnabled(entry, !entry.skill.enabled),
      },
    ];
    if (canReveal(entry.skill, computer.files))
      menu.push({ label: t('skills:page.menu.reveal'), onSelect: () => reveal(entry.skill) });
    if (!entry.project && entry.skill.origin !== 'bundled')
      menu.push({
        label: t('skills:page.menu.delete'),
        danger: true,
        testId: 'skills-row-delete',
        onSelect: () => setDeleting(entry.skill),
      });
    return menu;
  };

  const skillRow = (entry: SkillEntry) => {
    const { title, summary } = skillDisplayText(entry.skill, t);
    return (
      <Row
        key={entry.item}
        item={entry.item}
        selected={selected === entry.item}
        inactive={!entry.skill.enabled || entry.shadowed}
        onOpen={() => open(entry.item)}
        icon={<SkillIcon bundled={entry.skill.origin === 'bundled'} />}
        title={title}
        summary={summary}
        badges={
          <>
            {entry.project && <Badge>{projectFolderBadge(entry.skill)}</Badge>}
            {entry.skill.manualOnly && <Badge>{t('skills:page.badge.manual')}</Badge>}
            {skillStatus(entry, t)}
          </>
        }
        trailing={
          <>
            <Switch
              on={entry.skill.enabled}
              label={t('skills:page.enableNamed', { name: title })}
              onChange={(on) => void setEnabled(entry, on)}
            />
            <Menu
              label={t('skills:page.menu.label')}
              testId="skills-row-menu"
              trigger={<MoreHorizontal className="size-4" aria-hidden />}
              entries={skillMenu(entry)}
            />
          </>
        }
      />
    );
  };

  const groupRow = (group: ToolGroup) => {
    const { label, summary } = groupTexts(group, t);
    const base = group.category === 'base';
    const on = groups.isOn(group.id);
    const item = `group:${group.id}`;
    return (
      <Row
        key={item}
        item={item}
        selected={selected === item}
        inactive={!on}
        onOpen={() => open(item)}
        icon={<ToolGroupIcon group={group.id} />}
        title={label}
        summary={summary}
        badges={
          <>
            {base && <Badge>{t('skills:page.status.alwaysOn')}</Badge>}
            <Badge>{t('skills:page.status.tools', { count: toolsOfGroup(group.id).length })}</Badge>
          </>
        }
        trailing={
          base ? undefined : (
            <>
              <Switch
                on={on}
                label={t('skills:page.tools.groupToggle', { name: label })}
                onChange={(next) => groups.set(group.id, next)}
              />
              <Menu
                label={t('skills:page.menu.label')}
                testId="skills-group-menu"
                trigger={<MoreHorizontal className="size-4" aria-hidden />}
                entries={[
                  {
                    label: on ? t('skills:page.menu.turnOff') : t('skills:page.menu.turnOn'),
                    onSelect: () => groups.set(group.id, !on),
                  },
                ]}
              />
            </>
          )
        }
      />
    );
  };

  const projectEntries = lists.project.map((skill) => entryOf(`project:${skill.id}`)!);
  const customEntries = lists.custom.map((skill) => entryOf(`skill:${skill.id}`)!);

  const listPane = (
    <div data-testid="skills-list" className="min-w-0 flex-1">
      {tab === 'mine' && (
        <>
          {(projectEntries.length > 0 || project.errors.length > 0) && (
            <section className="mb-6" data-testid="skills-project-section">
              <SectionHeading
                title={t('skills:page.projectSkills.title')}
                count={projectEntries.length}
                description={t('skills:page.projectSkills.description')}
              />
              <ul className="flex flex-col gap-2">{projectEntries.map(skillRow)}</ul>
              {project.errors.map((error) => (
                <div
                  key={error.path}
                  role="alert"
                  data-testid="skills-project-error"
                  className="mt-2 rounded-md border border-amber-500/40 px-3 py-2 text-xs"
                >
                  <div className="font-mono">{error.path}</div>
                  <div>{t('skills:page.projectSkills.notLoaded', { reason: error.message })}</div>
                </div>
              ))}
            </section>
          )}
          <section data-testid="skills-custom-section">
            <SectionHeading
              title={t('skills:page.customSkills.title')}
              count={customEntries.length}
              description={t('skills:page.customSkills.description')}
            />
            {customEntries.length ? (
              <ul className="flex flex-col gap-2">{customEntries.map(skillRow)}</ul>
            ) : (
              <div className="rounded-lg border border-dashed border-[var(--qv-border)] p-4 text-center text-sm">
                <div className="font-medium">{t('skills:page.customSkills.empty')}</div>
                <p className="mt-1 text-xs text-[var(--qv-muted)]">
                  {phone ? t('skills:page.customSkills.emptyHintPhone') : t('skills:page.customSkills.emptyHint')}
                </p>
                <button type="button" className="qv-btn qv-btn-outline mt-3" onClick={() => setImporting(true)}>
                  {t('skills:page.importButton')}
                </button>
              </div>
            )}
          </section>
        </>
      )}
      {tab === 'tools' && (
        <>
          <ul className="mb-4">
            <Row
              item="env"
              selected={selected === 'env'}
              onOpen={() => open('env')}
              icon={<IconTile icon={Cpu} />}
              title={t('skills:page.environment.title')}
              summary={
                !workspace
                  ? t('skills:page.environment.noWorkspace')
                  : machine
                    ? [workspace.name ?? roots[0], machine.os].filter(Boolean).join(' · ')
                    : t('skills:page.environment.loading')
              }
              badges={workspace ? <Badge>{t('skills:page.status.ready')}</Badge> : undefined}
            />
          </ul>
          <SectionHeading
            title={t('skills:page.tools.base')}
            count={lists.baseGroups.length}
            description={t('skills:page.tools.baseDescription')}
          />
          <ul className="mb-6 flex flex-col gap-2">{lists.baseGroups.map(groupRow)}</ul>
          <SectionHeading
            title={t('skills:page.tools.optional')}
            count={lists.optionalGroups.length}
            description={t('skills:page.tools.optionalDescription')}
          />
          <ul className="flex flex-col gap-2">{lists.optionalGroups.map(groupRow)}</ul>
        </>
      )}
      {tab === 'manuals' && (
        <>
          <p className="mb-3 text-sm text-[var(--qv-muted)]">{t('skills:page.manualsIntro')}</p>
          <ul className="flex flex-col gap-2">
            {lists.builtin.map((skill) => skillRow(entryOf(`skill:${skill.id}`)!))}
          </ul>
        </>
      )}
    </div>
  );

  const detail = (item: string) => {
    if (item === 'env') return <RuntimeEnvironmentPane workspace={workspace} info={machine} phone={phone} />;
    if (item.startsWith('group:')) {
      const group = [...lists.baseGroups, ...lists.optionalGroups].find((g) => `group:${g.id}` === item)!;
      return (
        <ToolGroupDetailPane group={group} on={groups.isOn(group.id)} onToggle={(on) => groups.set(group.id, on)} />
      );
    }
    const entry = entryOf(item);
    if (!entry) return null;
    return (
      <SkillDetailPane
        entry={entry}
        workspaceId={workspaceId}
        phone={phone}
        onToggle={(on) => void setEnabled(entry, on)}
        onReveal={() => reveal(entry.skill)}
        onDelete={() => setDeleting(entry.skill)}
      />
    );
  };

  const header = (
    <PageHeader
      title={phone ? t('skills:page.phoneTitle') : t('skills:page.title')}
      description={phone ? undefined : t('skills:page.description')}
      actions={
        <button
          type="button"
          className="qv-btn qv-btn-brand"
          data-testid="skills-import"
          onClick={() => setImporting(true)}
        >
          {phone ? t('skills:page.importShort') : t('skills:page.importButton')}
        </button>
      }
    />
  );

  const tabs = (
    <SectionTabs<SkillsTab>
      value={tab}
      onChange={(next) => go({ tab: next }, true)}
      sections={[
        { id: 'mine', label: t('skills:page.tabs.mine'), count: lists.project.length + lists.custom.length },
        {
          id: 'tools',
          label: t('skills:page.tabs.tools'),
          count: lists.baseGroups.length + lists.optionalGroups.length,
        },
        { id: 'manuals', label: t('skills:page.tabs.manuals'), count: lists.builtin.length },
      ]}
    />
  );

  return (
    <PageStage width="wide">
      <div data-testid="skills-page" data-tab={tab} data-layout={split ? 'split' : 'stack'}>
        {!phone || !shown ? (
          <>
            {header}
            {agentOff && (
              <div
                role="status"
                data-testid="skills-agent-off"
                className="mb-4 rounded-md border border-amber-500/40 px-3 py-2 text-sm"
              >
                {t('skills:page.agentOff')}
              </div>
            )}
            {tabs}
          </>
        ) : (
          <button type="button" className="qv-btn qv-btn-ghost mb-3" data-testid="skills-back" onClick={back}>
            <ChevronLeft className="size-4" aria-hidden /> {t('skills:page.back')}
          </button>
        )}
        {split ? (
          <div className="flex gap-6">
            {listPane}
            <aside className="w-[44%] shrink-0" data-testid="skills-detail-pane">
              {selected && detail(selected)}
            </aside>
          </div>
        ) : shown ? (
          <div data-testid="skills-detail-pane">{detail(shown)}</div>
        ) : (
          listPane
        )}
      </div>
      {importing && <SkillImportDialog onClose={() => setImporting(false)} />}
      {deleting && (
        <DeleteSkillDialog
          skill={deleting}
          projectCopy={lists.project.some((s) => s.id === deleting.id)}
          onClose={() => setDeleting(null)}
          onDeleted={() => {
            if (search.item === `skill:${deleting.id}`) back();
          }}
        />
      )}
    </PageStage>
  );
}

// ---- detail panes ----------------------------------------------------------------------------

function ManualBody({ body }: { body: string }) {
  const { t } = useT();
  const long = body.length > MANUAL_COLLAPSE_CHARS;
  const [expanded, setExpanded] = useState(false);
  if (!body.trim()) return <p className="text-sm text-[var(--qv-muted)]">{t('skills:page.manual.empty')}</p>;
  const collapsed = long && !expanded;
  return (
    <div>
      <div
        data-testid="skills-manual-body"
        data-collapsed={collapsed ? 'true' : 'false'}
        className="overflow-hidden text-sm"
        style={collapsed ? { maxHeight: '26rem', maskImage: 'linear-gradient(black 80%, transparent)' } : undefined}
      >
        <Markdown complete>{collapsed ? clipManualPreview(body) : body}</Markdown>
      </div>
      {long && (
        <button type="button" className="qv-btn qv-btn-ghost mt-1 text-xs" onClick={() => setExpanded(!expanded)}>
          {expanded ? t('skills:page.manual.collapse') : t('skills:page.manual.showAll')}
        </button>
      )}
    </div>
  );
}

function DetailSection({ title, hint, children }: { title: string; hint?: string; children: ReactNode }) {
  return (
    <section className="mt-4">
      <h3 className="text-sm font-semibold">{title}</h3>
      {hint && <p className="mb-1 text-xs text-[var(--qv-muted)]">{hint}</p>}
      {children}
    </section>
  );
}

function SkillDetailPane({
  entry,
  workspaceId,
  phone,
  onToggle,
  onReveal,
  onDelete,
}: {
  entry: SkillEntry;
  workspaceId: string;
  phone: boolean;
  onToggle: (on: boolean) => void;
  onReveal: () => void;
  onDelete: () => void;
}) {
  const { t } = useT();
  const { files } = useActiveComputer();
  const { skills } = useServices();
  const { skill } = entry;
  const { title, summary } = skillDisplayText(skill, t);
  const builtin = skill.origin === 'bundled';
  const custom = !entry.project && !builtin;
  const origin = builtin ? 'bundled' : entry.project ? 'project' : 'custom';
  const setMode = (manual: boolean) =>
    void attempt(
      () =>
        entry.project
          ? skills.projectPrefs.setInvocation(workspaceId, skill.id, manual ? 'manual' : 'auto')
          : skills.installed.setInvocation(skill.id, manual ? 'manual' : 'auto'),
      t('skills:page.operationFailed'),
    );
  const paths = skill.frontmatter.paths ?? [];
  return (
    <div data-testid="skill-detail" data-id={skill.id} data-origin={origin}>
      <div className="flex items-start gap-3">
        <SkillIcon bundled={builtin} size="lg" />
        <div className="min-w-0 flex-1">
          <h2 className="text-lg font-semibold">{title}</h2>
          <div className="flex flex-wrap gap-1.5 text-xs" data-testid="skill-detail-meta">
            <Badge>{skill.enabled ? t('skills:page.status.on') : t('skills:page.status.disabled')}</Badge>
            {skill.manualOnly && <Badge>{t('skills:page.badge.manual')}</Badge>}
            <Badge>{t(`skills:page.origin.${origin}`)}</Badge>
            {!builtin && <Badge>{skill.id}</Badge>}
            {entry.project && <Badge>{projectFolderBadge(skill)}</Badge>}
          </div>
        </div>
        {custom && phone && (
          <Menu
            label={t('skills:page.menu.label')}
            testId="skill-detail-menu"
            trigger={<MoreHorizontal className="size-4" aria-hidden />}
            entries={[
              {
                label: t('skills:page.menu.delete'),
                danger: true,
                testId: 'skill-detail-delete',
                onSelect: onDelete,
              },
            ]}
          />
        )}
      </div>
      <div className="mt-3 flex flex-wrap gap-2">
        <button type="button" className="qv-btn qv-btn-outline" onClick={() => onToggle(!skill.enabled)}>
          {skill.enabled ? t('skills:page.menu.disable') : t('skills:page.menu.enable')}
        </button>
        {!builtin && (
          <button
            type="button"
            className="qv-btn qv-btn-ghost"
            data-testid="skill-detail-share"
            onClick={() => openShareDialog(async () => skillShareSource(skill))}
          >
            {t('share:menu.share')}
          </button>
        )}
        {canReveal(skill, files) && (
          <button type="button" className="qv-btn qv-btn-ghost" onClick={onReveal}>
            {t('skills:page.menu.reveal')}
          </button>
        )}
        {custom && !phone && (
          <button
            type="button"
            className="qv-btn qv-btn-ghost text-red-600"
            data-testid="skill-detail-delete"
            onClick={onDelete}
          >
            {t('skills:page.menu.delete')}
          </button>
        )}
      </div>
      {summary && <p className="mt-3 text-sm">{summary}</p>}
      {entry.shadowed && (
        <div
          role="alert"
          data-testid="skill-shadowed"
          className="mt-3 rounded-md border border-amber-500/40 px-3 py-2 text-xs"
        >
          {t('skills:page.shadowedWarning')}
        </div>
      )}
      <p className="mt-2 text-xs text-[var(--qv-muted)]">{t('skills:page.switchHint')}</p>
      {builtin && <p className="mt-2 text-xs text-[var(--qv-muted)]">{t('skills:page.builtinHint')}</p>}
      <DetailSection
        title={t('skills:page.invocation.title')}
        hint={skill.manualOnly ? t('skills:page.invocation.manualHint') : t('skills:page.invocation.autoHint')}
      >
        <div
          role="radiogroup"
          aria-label={t('skills:page.invocation.title')}
          className="inline-flex rounded-md border border-[var(--qv-border)]"
        >
          {[false, true].map((manual) => (
            <button
              key={String(manual)}
              type="button"
              role="radio"
              aria-checked={skill.manualOnly === manual}
              data-testid={manual ? 'skill-invocation-manual' : 'skill-invocation-auto'}
              className={`px-3 py-1 text-xs ${skill.manualOnly === manual ? 'bg-[var(--qv-brand)] text-white' : ''}`}
              onClick={() => skill.manualOnly !== manual && setMode(manual)}
            >
              {manual ? t('skills:page.invocation.manual') : t('skills:page.invocation.auto')}
            </button>
          ))}
        </div>
      </DetailSection>
      {!builtin && (
        <>
          {(skill.frontmatter.whenToUse || paths.length > 0) && (
            <DetailSection title={t('skills:page.applies.title')}>
              {skill.frontmatter.whenToUse && (
                <p className="text-xs">
                  <span className="font-medium">{t('skills:page.applies.whenToUse')}: </span>
                  {skill.frontmatter.whenToUse}
                </p>
              )}
              {paths.length > 0 && (
                <p className="text-xs">
                  <span className="font-medium">{t('skills:page.applies.fileScope')}: </span>
                  <span className="font-mono">{paths.join('  ')}</span>
                </p>
              )}
            </DetailSection>
          )}
          <DetailSection title={t('skills:page.manual.title')} hint={t('skills:page.manual.hint')}>
            <ManualBody body={skill.body} />
          </DetailSection>
          {!!skill.references?.length && (
            <DetailSection title={t('skills:page.references')}>
              <ul className="text-xs">
                {skill.references.map((ref) => (
                  <li key={ref.name}>
                    <span className="font-mono">{ref.name}</span> — {ref.summary}
                  </li>
                ))}
              </ul>
            </DetailSection>
          )}
          {skill.manualPath && (
            <DetailSection title={t('skills:page.location.title')}>
              <div className="flex items-center gap-2 text-xs">
                <span className="truncate font-mono" data-testid="skill-manual-path">
                  {skill.manualPath}
                </span>
                <button
                  type="button"
                  className="qv-btn qv-btn-ghost text-xs"
                  onClick={() => void copyText(skill.manualPath!)}
                >
                  {t('skills:page.location.copy')}
                </button>
              </div>
              {skill.projectRoot && (
                <div className="text-xs">
                  {t('skills:page.location.repo')}: <span className="font-mono">{skill.projectRoot}</span>
                </div>
              )}
            </DetailSection>
          )}
        </>
      )}
    </div>
  );
}

function ToolGroupDetailPane({
  group,
  on,
  onToggle,
}: {
  group: ToolGroup;
  on: boolean;
  onToggle: (on: boolean) => void;
}) {
  const { t } = useT();
  const { label, summary, offHint } = groupTexts(group, t);
  const base = group.category === 'base';
  const tools = toolsOfGroup(group.id);
  return (
    <div data-testid="tool-group-detail" data-group={group.id}>
      <div className="flex items-center gap-3">
        <ToolGroupIcon group={group.id} size="lg" />
        <h2 className="text-lg font-semibold">{label}</h2>
      </div>
      <div className="mt-1 flex flex-wrap items-center gap-1.5 text-xs">
        <Badge>
          {base ? t('skills:page.status.alwaysOn') : on ? t('skills:page.status.on') : t('skills:page.status.disabled')}
        </Badge>
        <Badge>{base ? t('skills:page.tools.base') : t('skills:page.tools.optional')}</Badge>
        <Badge>{t('skills:page.status.tools', { count: tools.length })}</Badge>
        {!base && <Switch on={on} label={t('skills:page.tools.groupToggle', { name: label })} onChange={onToggle} />}
      </div>
      <p className="mt-3 text-sm">{summary}</p>
      {!base && !on && (
        <div
          role="alert"
          data-testid="tool-group-off-hint"
          className="mt-3 rounded-md border border-amber-500/40 px-3 py-2 text-xs"
        >
          {offHint}
        </div>
      )}
      <p className="mt-2 text-xs text-[var(--qv-muted)]">
        {base ? t('skills:page.tools.baseDescription') : t('skills:page.tools.optionalDescription')}
      </p>
      <DetailSection title={t('skills:page.tools.list')}>
        <ul className="text-xs" data-testid="tool-group-tools">
          {tools.map((name) => (
            <li key={name} title={name}>
              {toolTitle(name)}
            </li>
          ))}
        </ul>
      </DetailSection>
    </div>
  );
}

interface MachineFacts {
  os?: string;
  arch?: string;
  defaultShell?: string;
  tools: { name?: string; version?: string; path?: string }[];
}

/** The machine facts of the workspace's main folder, read only while `active` (the Tools tab is shown). */
function useMachineFacts(root: string | undefined, active: boolean): MachineFacts | null {
  const { machine } = useServices();
  const [info, setInfo] = useState<MachineFacts | null>(null);
  useEffect(() => {
    if (!root || !active) return;
    let live = true;
    setInfo(null);
    machine
      .get(root)
      .then((answer) => live && setInfo(answer as unknown as MachineFacts))
      .catch(() => live && setInfo({ tools: [] }));
    return () => {
      live = false;
    };
  }, [machine, root, active]);
  return root && active ? info : null;
}

function RuntimeEnvironmentPane({
  workspace,
  info,
  phone,
}: {
  workspace: Workspace | null;
  info: MachineFacts | null;
  phone: boolean;
}) {
  const { t } = useT();
  const root = workspace?.roots[0]?.path;
  const tools = (info?.tools ?? []).filter((tool) => !(phone && isMissingTool(tool.version ?? '')));
  return (
    <div data-testid="runtime-detail">
      <h2 className="text-lg font-semibold">{t('skills:page.environment.title')}</h2>
      {!workspace ? (
        <p className="mt-2 text-sm">{t('skills:page.environment.noWorkspace')}</p>
      ) : !info ? (
        <p className="mt-2 text-sm text-[var(--qv-muted)]">{t('skills:page.environment.loading')}</p>
      ) : (
        <>
          <Badge>{t('skills:page.status.ready')}</Badge>
          <p className="mt-2 text-xs text-[var(--qv-muted)]">{t('skills:page.environment.sandboxNote')}</p>
          <DetailSection title={t('skills:page.environment.workspace')}>
            <div className="text-xs">
              {workspace.name} · <span className="font-mono">{root}</span>
            </div>
          </DetailSection>
          <DetailSection title={t('skills:page.environment.system')}>
            <div className="text-xs">
              {info.os} · {info.arch} · {info.defaultShell}
            </div>
          </DetailSection>
          <DetailSection title={t('skills:page.environment.localTools')}>
            {tools.length ? (
              <ul className="text-xs">
                {tools.map((tool) => (
                  <li key={tool.name} title={tool.path}>
                    {tool.name} <span className="text-[var(--qv-muted)]">{tool.version}</span>
                  </li>
                ))}
              </ul>
            ) : (
              <p className="text-xs">{t('skills:page.environment.noTools')}</p>
            )}
          </DetailSection>
        </>
      )}
    </div>
  );
}

// ---- delete ----------------------------------------------------------------------------------

function DeleteSkillDialog({
  skill,
  projectCopy,
  onClose,
  onDeleted,
}: {
  skill: InstalledSkill;
  projectCopy: boolean;
  onClose: () => void;
  onDeleted: () => void;
}) {
  const { t } = useT();
  const { installed } = useServices().skills;
  const [files, setFiles] = useState<number | null>(null);
  useEffect(() => {
    let live = true;
    void installed.listDirFiles(skill.id).then((list) => live && setFiles(list.length));
    return () => {
      live = false;
    };
  }, [installed, skill.id]);
  const dir = skill.manualPath ? folderOf(skill.manualPath) : `~/.quorvik/skills/${skill.id}`;
  const values = { dir, days: SKILL_TRASH_KEEP_DAYS, count: files ?? 0 };
  const confirm = async () => {
    try {
      await installed.uninstall(skill.id);
      showToast('ok', t('skills:page.delete.done', { id: skill.id }));
      onDeleted();
    } catch (error) {
      showToast('danger', formatSkillError(error, t('skills:page.delete.failed')));
    }
    onClose();
  };
  return (
    <Modal
      title={t('skills:page.delete.title', { id: skill.id })}
      onClose={onClose}
      testId="skill-delete"
      role="alertdialog"
    >
      <p className="mb-2 text-sm" data-testid="skill-delete-body">
        <Trans
          i18n={i18n}
          i18nKey={files && files > 1 ? 'skills:page.delete.bodyWithFiles' : 'skills:page.delete.body'}
          values={values}
          components={{ code: <code className="font-mono" /> }}
        />
      </p>
      {projectCopy && (
        <p className="mb-2 text-sm" data-testid="skill-delete-project">
          <Trans i18n={i18n} i18nKey="skills:page.delete.projectTakesOver" components={{ strong: <strong /> }} />
        </p>
      )}
      <div className="mt-4 flex justify-end gap-2">
        <button type="button" className="qv-btn qv-btn-ghost" onClick={onClose}>
          {t('common:action.cancel')}
        </button>
        <button
          type="button"
          className="qv-btn qv-btn-danger"
          data-testid="skill-delete-confirm"
          onClick={() => void confirm()}
        >
          {t('skills:page.delete.confirm')}
        </button>
      </div>
    </Modal>
  );
}
