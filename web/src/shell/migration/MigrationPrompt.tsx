/**
 * The first-run offer to bring other clients' history over, and the host of the import wizard.
 * It asks once, a moment after a signed-in desktop user with an empty history finished the
 * appearance onboarding, and only when some other client actually left sessions here.
 */
import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { useStore } from 'zustand';
import { localConversations } from '../../core/conversations/localConversations';
import { capabilitiesStore } from '../../core/host/nativeHost';
import { SOURCE_LABELS, type ProbeRow } from '../../migration/importService';
import { importWizardStore } from '../../migration/importWizardStore';
import { useUiStore } from '../../view/hooks/useUiStore';
import { useShellServices } from '../useShellServices';
import { Modal } from '../ui/Dialog';
import { useT } from '../ui/useT';
import { ImportWizard } from './ImportWizard';
import { OriginBadge } from './OriginBadge';
import { richText } from './richText';

/** How long the conditions must hold before the probe runs, so start-up work settles first. */
export const PROMPT_DELAY_MS = 1200;

export interface PromptConditions {
  family: string;
  signedIn: boolean;
  themeOnboarding: string;
  codexNudge: string;
  dismissed: boolean;
  /** The local index finished loading; an index still loading is not known to be empty. */
  indexReady: boolean;
  conversations: number;
}

export function promptConditionsHold(c: PromptConditions): boolean {
  return (
    c.family === 'desktop' &&
    c.signedIn &&
    c.themeOnboarding === 'done' &&
    c.codexNudge === 'done' &&
    !c.dismissed &&
    c.indexReady &&
    c.conversations === 0
  );
}

/** The index the prompt watches; the page's own unless a test hands in another. */
export interface ConversationIndex {
  subscribe(listener: () => void): () => void;
  snapshot(): readonly unknown[];
  indexReady(): boolean;
}

function useIndexState(index: ConversationIndex): { ready: boolean; count: number } {
  const ready = useSyncExternalStore(
    (listener) => index.subscribe(listener),
    () => index.indexReady(),
  );
  const count = useSyncExternalStore(
    (listener) => index.subscribe(listener),
    () => index.snapshot().length,
  );
  return { ready, count };
}

function useSignedIn(): boolean {
  const account = useShellServices().account;
  return useSyncExternalStore(
    (listener) => account.subscribe(listener),
    () => account.status() === 'authenticated',
  );
}

export function MigrationPrompt({ index = localConversations }: { index?: ConversationIndex }) {
  const { t } = useT();
  const service = useShellServices().imports;
  const family = useStore(capabilitiesStore, (s) => s.capabilities.family);
  const signedIn = useSignedIn();
  const themeOnboarding = useUiStore((s) => s.themeOnboarding);
  const codexNudge = useUiStore((s) => s.codexNudge);
  const dismissed = useUiStore((s) => s.migrationPromptDismissed);
  const { ready, count } = useIndexState(index);
  const wizard = useSyncExternalStore(importWizardStore.subscribe, importWizardStore.snapshot);
  const [found, setFound] = useState<ProbeRow[] | null>(null);
  const probed = useRef(false);

  const due = promptConditionsHold({
    family,
    signedIn,
    themeOnboarding,
    codexNudge,
    dismissed,
    indexReady: ready,
    conversations: count,
  });

  useEffect(() => {
    if (!due || probed.current) return;
    let live = true;
    const timer = setTimeout(() => {
      probed.current = true;
      service.probeSources().then(
        (rows) => {
          const usable = rows.filter((row) => row.installed && row.sessions > 0);
          if (live && usable.length > 0) setFound(usable);
        },
        // A failed probe only means there is nothing to offer now; the settings tab still can.
        () => undefined,
      );
    }, PROMPT_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [due, service]);

  const dontShowAgain = () => {
    setFound(null);
    useUiStore.getState().dismissMigrationPrompt();
  };

  return (
    <>
      {found && (
        <Modal title={t('migration:host.title')} onClose={dontShowAgain} testId="migration-prompt" width={460}>
          <p className="mb-3 text-sm text-[var(--qv-muted)]">{t('migration:host.description')}</p>
          <ul className="mb-4 flex flex-col gap-2">
            {found.map((row) => (
              <li
                key={row.kind}
                className="flex items-center gap-3 text-sm"
                data-testid={`migration-prompt-${row.kind}`}
              >
                <OriginBadge origin={row.kind} size={24} />
                <span className="flex-1 font-medium">{SOURCE_LABELS[row.kind]}</span>
                <span className="text-xs text-[var(--qv-muted)]">
                  {richText(t('migration:host.sessionsUpTo', { count: row.sessions }))}
                </span>
              </li>
            ))}
          </ul>
          <div className="flex flex-wrap justify-end gap-2">
            <button
              type="button"
              className="qv-btn qv-btn-ghost"
              data-testid="migration-prompt-later"
              onClick={() => setFound(null)}
            >
              {t('migration:host.later')}
            </button>
            <button
              type="button"
              className="qv-btn qv-btn-ghost"
              data-testid="migration-prompt-dismiss"
              onClick={dontShowAgain}
            >
              {t('migration:host.dontShowAgain')}
            </button>
            <button
              type="button"
              className="qv-btn qv-btn-brand"
              data-testid="migration-prompt-choose"
              onClick={() => {
                setFound(null);
                importWizardStore.open();
              }}
            >
              {t('migration:host.choose')}
            </button>
          </div>
        </Modal>
      )}
      <ImportWizard
        open={wizard.open}
        initialOrigin={wizard.origin}
        service={service}
        onClose={() => importWizardStore.close()}
      />
    </>
  );
}
