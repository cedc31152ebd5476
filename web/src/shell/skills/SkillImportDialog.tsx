/**
 * The import dialog of the skills page: a source typed or picked, the skills found there, and the
 * hand-off to the agent for what the client cannot read itself.
 */
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useRef, useState } from 'react';
import { openDialog } from '../../core/shell/plugins/dialog';
import { hasInternals } from '../../core/shell/internals';
import { formatSkillError, SkillError } from '../../skills/skillMd';
import {
  discoverSkills,
  installSkillCandidate,
  isInstallableSource,
  parseSkillSource,
  type SkillCandidate,
  type SkillDiscovery,
} from '../../skills/webImport';
import { setPendingDraft } from '../scaffold/pendingComposer';
import { ConfirmDialog, Modal } from '../ui/Dialog';
import { showToast } from '../ui/toast';
import { useT } from '../ui/useT';
import { useServices } from '../../view/services/ServicesProvider';
import { useShellServices } from '../useShellServices';

const EXAMPLES = [
  { text: 'anthropics/skills', hint: 'skills:import.examples.github' },
  { text: 'obra/superpowers', hint: 'skills:import.examples.community' },
  { text: null, hint: 'skills:import.examples.describeHint' },
] as const;

type Phase = { kind: 'input' } | { kind: 'reading'; label: string } | { kind: 'pick'; discovery: SkillDiscovery };

export function SkillImportDialog({ onClose }: { onClose: () => void }) {
  const { t } = useT();
  const navigate = useNavigate();
  const { skillsPage, skills } = useServices();
  const { downloads } = skillsPage;
  const { drafts } = useShellServices().chat;
  const [input, setInput] = useState('');
  const [phase, setPhase] = useState<Phase>({ kind: 'input' });
  const [installing, setInstalling] = useState<string | null>(null);
  const [replacing, setReplacing] = useState<{
    discovery: SkillDiscovery;
    candidate: SkillCandidate;
    id: string;
  } | null>(null);
  const file = useRef<HTMLInputElement>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const handOff = (text: string) => {
    drafts.startNewChat();
    setPendingDraft(t('skills:import.handOffPrompt', { input: text.trim() }));
    onClose();
    void navigate({ to: '/chat/$sessionId', params: { sessionId: 'new' } });
  };

  const submit = async (text: string) => {
    const trimmed = text.trim();
    if (!trimmed) return;
    const source = parseSkillSource(trimmed);
    if (!isInstallableSource(source)) return handOff(trimmed);
    setPhase({ kind: 'reading', label: source.label });
    try {
      const discovery = await discoverSkills(skills.installed, trimmed, downloads);
      if (!live.current) return;
      const note = discovery.noteText ? t(discovery.noteText.key, discovery.noteText.params) : discovery.note;
      if (!discovery.candidates.length) {
        showToast('warn', note || t('skills:import.noSkillMd'));
        setPhase({ kind: 'input' });
        return;
      }
      if (note) showToast('warn', note);
      setPhase({ kind: 'pick', discovery });
    } catch (error) {
      if (!live.current) return;
      showToast('warn', formatSkillError(error, t('skills:import.readFailed')));
      handOff(trimmed);
    }
  };

  const install = async (discovery: SkillDiscovery, candidate: SkillCandidate, replace = false) => {
    setInstalling(candidate.rel);
    try {
      const result = await installSkillCandidate(skills.installed, discovery, candidate, { ...downloads, replace });
      const extra = result.files.filter((name) => name !== 'SKILL.md').length;
      showToast(
        'ok',
        extra
          ? t('skills:import.installedWithFiles', { id: result.pkg.id, count: extra })
          : t('skills:import.installed', { id: result.pkg.id }),
      );
      if (result.skipped.length)
        showToast('warn', t('skills:import.skipped', { count: result.skipped.length, first: result.skipped[0] }));
      onClose();
    } catch (error) {
      if (error instanceof SkillError && error.code === 'exists') {
        // Replacing what the person already has is their call.
        if (live.current) setReplacing({ discovery, candidate, id: String(error.params.id ?? candidate.id) });
        return;
      }
      showToast('danger', formatSkillError(error, t('skills:import.installFailed')));
    } finally {
      if (live.current) setInstalling(null);
    }
  };

  const chooseFolder = async () => {
    const picked = await openDialog({ directory: true, title: t('skills:import.chooseFolder') }).catch(() => null);
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (path) {
      setInput(path);
      void submit(path);
    }
  };

  const importFile = async (chosen: File) => {
    const base = chosen.name.replace(/\.md$/i, '');
    try {
      await skills.installed.installFromSkillMd(await chosen.text(), 'import', base === 'SKILL' ? undefined : base);
      showToast('ok', t('skills:import.fileImported'));
      onClose();
    } catch (error) {
      showToast('danger', formatSkillError(error, t('skills:import.fileFailed')));
    }
  };

  const busy = phase.kind === 'reading';
  return (
    <Modal title={t('skills:import.title')} onClose={onClose} testId="skill-import" width={560}>
      {replacing && (
        <ConfirmDialog
          title={t('skills:import.replaceTitle', { id: replacing.id })}
          description={t('skills:error.exists', { id: replacing.id })}
          confirmLabel={t('skills:import.replace')}
          cancelLabel={t('skills:import.keep')}
          danger
          testId="skill-import-replace"
          onClose={() => setReplacing(null)}
          onConfirm={() => {
            const { discovery, candidate } = replacing;
            setReplacing(null);
            void install(discovery, candidate, true);
          }}
        />
      )}
      <p className="mb-3 text-sm text-[var(--qv-muted)]">{t('skills:import.description')}</p>
      {phase.kind === 'pick' ? (
        <div data-testid="skill-import-candidates">
          <div className="mb-2 flex items-center justify-between text-xs">
            <span className="font-mono">{phase.discovery.source.label}</span>
            <span>{t('skills:import.skillCount', { count: phase.discovery.candidates.length })}</span>
          </div>
          <ul className="flex max-h-80 flex-col gap-2 overflow-y-auto">
            {phase.discovery.candidates.map((candidate) => {
              const extra = candidate.files.filter((name) => name !== 'SKILL.md').length;
              return (
                <li
                  key={candidate.rel}
                  data-testid="skill-import-candidate"
                  data-id={candidate.id}
                  className="flex items-start gap-2 rounded-lg border border-[var(--qv-border)] p-2"
                >
                  <div className="min-w-0 flex-1">
                    <div className="flex flex-wrap items-center gap-1.5 text-sm">
                      <span className="font-medium">{candidate.title}</span>
                      <span className="font-mono text-xs text-[var(--qv-muted)]">{candidate.id}</span>
                      {extra > 0 && (
                        <span className="qv-chip rounded px-1 text-[11px]">
                          {t('skills:import.extraFiles', { count: extra })}
                        </span>
                      )}
                    </div>
                    <p className="text-xs text-[var(--qv-muted)]">
                      {candidate.description || t('skills:import.noDescription')}
                    </p>
                  </div>
                  <button
                    type="button"
                    className="qv-btn qv-btn-brand"
                    data-testid="skill-import-install"
                    aria-busy={installing === candidate.rel}
                    disabled={installing !== null}
                    onClick={() => void install(phase.discovery, candidate)}
                  >
                    {t('skills:import.install')}
                  </button>
                </li>
              );
            })}
          </ul>
          <button type="button" className="qv-btn qv-btn-ghost mt-2" onClick={() => setPhase({ kind: 'input' })}>
            {t('skills:import.tryAnother')}
          </button>
        </div>
      ) : (
        <>
          <div className="flex gap-2">
            <input
              className="qv-input min-w-0 flex-1 rounded-md border border-[var(--qv-border)] bg-transparent px-2 py-1.5"
              data-testid="skill-import-input"
              aria-label={t('skills:import.title')}
              placeholder={t('skills:import.placeholder')}
              value={input}
              disabled={busy}
              onChange={(event) => setInput(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && !event.nativeEvent.isComposing) {
                  event.preventDefault();
                  void submit(input);
                }
              }}
            />
            <button
              type="button"
              className="qv-btn qv-btn-brand"
              data-testid="skill-import-continue"
              disabled={busy || !input.trim()}
              onClick={() => void submit(input)}
            >
              {t('skills:import.continue')}
            </button>
          </div>
          {busy && (
            <p className="mt-2 text-xs" data-testid="skill-import-reading">
              {t('skills:import.reading', { source: phase.label })}
            </p>
          )}
          <div className="mt-3 flex flex-wrap gap-2">
            {EXAMPLES.map((example) => {
              const text = example.text ?? t('skills:import.examples.describe');
              return (
                <button
                  key={example.hint}
                  type="button"
                  className="qv-chip rounded-md px-2 py-1 text-left text-xs"
                  title={t(example.hint)}
                  onClick={() => setInput(text)}
                >
                  <span className="block font-medium">{text}</span>
                  <span className="block text-[var(--qv-muted)]">{t(example.hint)}</span>
                </button>
              );
            })}
          </div>
          <div className="mt-3 flex flex-wrap gap-2">
            {hasInternals() && (
              <button
                type="button"
                className="qv-btn qv-btn-outline"
                disabled={busy}
                onClick={() => void chooseFolder()}
              >
                {t('skills:import.chooseFolder')}
              </button>
            )}
            <button
              type="button"
              className="qv-btn qv-btn-outline"
              disabled={busy}
              onClick={() => file.current?.click()}
            >
              {t('skills:import.chooseFile')}
            </button>
            <input
              ref={file}
              type="file"
              hidden
              accept=".md,text/markdown"
              data-testid="skill-import-file"
              onChange={(event) => {
                const chosen = event.target.files?.[0];
                event.target.value = '';
                if (chosen) void importFile(chosen);
              }}
            />
            <button
              type="button"
              className="qv-btn qv-btn-ghost"
              data-testid="skill-import-handoff"
              disabled={!input.trim()}
              onClick={() => handOff(input)}
            >
              {t('skills:import.handOff')}
            </button>
          </div>
        </>
      )}
      <p className="mt-4 text-xs text-[var(--qv-muted)]">{t('skills:import.footnote')}</p>
    </Modal>
  );
}
