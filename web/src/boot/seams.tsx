/**
 * What the boot sequence calls, wired to the modules that do the work. The page's runtime (chat
 * store, agent services, workspaces) is built on first use by `appServices`. A few steps belong to
 * work that has not landed (remote control, sharing, crash scene, platform
 * attributes); they keep the least behaviour the sequence relies on and say so.
 *
 * Only the main module imports this file: its imports create stores, which need the settings
 * storage that the entry installs first.
 */
import { listen } from '../core/shell/events';
import { askDialog } from '../core/shell/plugins/dialog';
import { parseShareLink } from '../model/share/link';
import type { ReactNode } from 'react';
import { bundledPrefixLoader, loadComposerPrefixes } from '../core/conversations/composerPrefixes';
import type { Workspace } from '../core/workspace/workspaces';
import { startCatalog } from '../model/catalog';
import { loadServiceEnvironments, selectServiceEnvironment as pickEnv, startBehaviourCounters } from '../model/service';
import { chatScreens } from '../shell/chatScreens';
import { applyPlatformAttributes, watchPlatformAttributes } from '../core/crash';
import { currentFormFactor } from '../core/device/formFactor';
import { getCapabilities } from '../core/host/nativeHost';
import type { BoundaryVariant } from '../shell/crash/ErrorBoundary';
import { getRouter } from '../shell/router';
import { signInWithDeepLinkToken } from '../shell/signin/signInWithToken';
import { installNotificationOutlets, type NotificationOutletOptions } from '../remote/push';
import { prewarmHighlighter } from '../view';
import { startRemoteController } from './controllerWiring';
import { wireCentreOutlets } from './notificationOutlets';
import { startRemoteControl } from './remoteControlLoad';
import type { ComposedApp } from './appServices';
import { startConfigHydration } from './configHydration';
import { preloadMarkdownWhenNeeded } from './markdownWarmup';
import { resumeLastAccount } from './lastAccount';

// --- Account, catalog and gateways. ---------------------------------------------------------

export type AuthStatus = 'anonymous' | 'authenticated';

/**
 * The boot steps over the page's services, composed on the first call of `appServices` (the step
 * `installRunShutdown`).
 */
export function bootSeams(appServices: () => ComposedApp) {
  let gatewaysWired = false;

  const accountSeam = {
    startInteractionCounters: () => startBehaviourCounters(),
    selectServiceEnvironment(options: { app: true }): string {
      void loadServiceEnvironments();
      return pickEnv(options);
    },
    /**
     * Settles (never rejects) once the disk configuration cache is loaded and set to the account
     * signed in last, whose cached record then shows at once while the service confirms it.
     */
    startConfigHydration: () => startConfigHydration().then(() => resumeLastAccount()),
    loadServerConfigCopy(): void {
      appServices().serverConfig.current();
    },
    async fetchServerConfig(): Promise<void> {
      await appServices().serverConfig.refresh(appServices().api);
    },
    reapplyClientView: () => appServices().auth.getState().reapplyClientView(),
    bootstrap: () => appServices().auth.getState().bootstrap(),
    status(): AuthStatus {
      return appServices().auth.getState().status === 'authenticated' ? 'authenticated' : 'anonymous';
    },
    /**
     * Loads the gateway store the root handed to the transport, the catalog and the runtime tokens,
     * follows its changes, and reads the catalog's disk caches; once.
     */
    wireGateways(): void {
      if (gatewaysWired) return;
      gatewaysWired = true;
      void startCatalog(appServices().parts.model.gateways, appServices().auth);
      // Window focus (and the page becoming visible) refreshes the account and the model groups.
      appServices().accountRefresh.install((handler) =>
        listen<boolean>('window-focus', ({ payload }) => handler(payload !== false)),
      );
    },
    /** A sign-in deep link's token: signed in, the page goes home; else the sign-in page shows why. */
    signInWithToken: (token: string, state: string | null): Promise<void> =>
      signInWithDeepLinkToken(token, state, {
        account: appServices().shell.account,
        navigateHome: () => void getRouter().navigate({ to: '/' }),
        confirmSwitch: (q) =>
          askDialog(q.message, { title: q.title, kind: 'warning', okLabel: q.ok, cancelLabel: q.cancel }),
      }),
  };

  // --- Conversation store and workspaces. ----------------------------------------------------

  const persistenceSeam = {
    async openConversationStore(): Promise<void> {
      void loadComposerPrefixes(bundledPrefixLoader);
      await appServices().conversations.init();
    },
    backfillWorkspaceOwnership: () => appServices().workspaces.backfillWorkspaceOwnership(),
    loadWorkspacesDoc: (): Promise<{ workspaces: Workspace[]; currentId: string }> =>
      appServices().workspaceActions.loadWorkspacesDoc(),
    createWorkspace: (roots: string | string[], name: string): Promise<Workspace | null> =>
      appServices().workspaceActions.createWorkspace(roots, name),
    setCurrentWorkspace: (id: string): Promise<void> => appServices().workspaceActions.setCurrentWorkspace(id),
    replaceFirstRoot: (workspaceId: string, path: string): Promise<Workspace | null> =>
      appServices().workspaceActions.replaceFirstRoot(workspaceId, path),
  };

  // --- Turn engine, run shutdown and pending questions. ----------------------------------------

  const turnEngineSeam = {
    /**
     * Composes the page: among the rest, the quit (every run is cancelled with "app-exit" and the
     * last checkpoints are written before the page acknowledges) and the screens' services.
     */
    installRunShutdown(): void {
      appServices();
    },
    /** Asks the questions of interrupted runs again, once the conversation store repaired them. */
    async restorePendingQuestions(): Promise<void> {
      const app = appServices();
      await app.conversations.init();
      await app.chat.restorePendingQuestions();
    },
    /**
     * Serves a controller through the relay while "Allow remote control" is on and the user is signed in
     * (the executor's code loads once the setting is on).
     */
    startRemoteControl: () => {
      const app = appServices();
      startRemoteController(app.remoteSources, {
        approvals: app.screenApprovals,
        workspaces: app.workspaces,
        gateways: app.parts.model.gateways,
        agents: app.agents,
        inspection: app.remoteInspection,
        skills: app.skills,
        boards: app.boards,
        scheduler: () => app.scheduler.engine,
        drafts: app.composerDrafts,
        draftRows: {
          save: (id, row) => app.conversations.saveDraft(id, row),
          discard: (id) => app.conversations.discardDraft(id),
        },
      });
      return startRemoteControl(app);
    },
    async initMobileAutoReattach(): Promise<void> {},
    /** Session ids with a running turn. */
    busySessionIds: (): string[] => appServices().runManager.runningSessionIds(),
  };

  // --- Markdown, quick prompts, error boundary, toasts. --------------------------------------

  const chatScreensSeam = {
    loadQuickPromptsSnapshot: () => chatScreens.loadQuickPromptsSnapshot(appServices().settings),
    setQuickPromptsVersion: (version: string) => chatScreens.setQuickPromptsVersion(version),
    fetchQuickPrompts: () => chatScreens.fetchQuickPrompts(appServices().api, appServices().settings),
    preloadMarkdownRenderer: () => preloadMarkdownWhenNeeded(appServices().runManager),
    prewarmHighlighter: () => prewarmHighlighter(),
    // Lazy pages, telemetry, Android back handling and the clipboard bridge
    // come with their own work; until then these steps do nothing.
    preloadLazyPages(): void {},
    installTelemetry(): void {},
    installPlatformAttributes(): void {
      watchPlatformAttributes();
    },
    applyPlatformAttributes(): void {
      const capabilities = getCapabilities();
      applyPlatformAttributes(capabilities.os, capabilities.family, currentFormFactor());
    },
    installAndroidBackHandling(): void {},
    installClipboardBridge(): void {},
    decideCrashScene: () => appServices().crashRecovery.decide(),
    ErrorBoundary({ name, variant, children }: { name: string; variant: BoundaryVariant; children: ReactNode }) {
      return (
        <chatScreens.ErrorBoundary name={name} variant={variant}>
          {children}
        </chatScreens.ErrorBoundary>
      );
    },
    TooltipLayer: chatScreens.TooltipLayer,
    showToast: chatScreens.showToast,
  };

  // --- Skills: the installed skills store (the built-in manuals are rewritten at every start). ---

  const skillsSeam = {
    loadInstalledSkills: () => appServices().skills.installed.load(),
    async ensureDefaultSkills(): Promise<void> {
      await appServices().skills.installed.ensureDefaults();
    },
  };

  // --- Notification outlets. ------------------------------------------------------------------

  const notificationsSeam = {
    /**
     * Starts the notification centre (its saved items, the presence it decides by) and hands its
     * push outlet slot and push preferences to the desktop's push outlet.
     */
    async installNotificationOutlets(options: Pick<NotificationOutletOptions, 'deviceName'>): Promise<() => void> {
      const { centre, prefs, presence } = appServices().notifications;
      presence.route = () => getRouter().state.location.pathname;
      const unwire = wireCentreOutlets({
        centre,
        presence,
        runningSessionIds: () => appServices().runManager.runningSessionIds(),
        controlledDevice: () => {
          const { mode } = appServices().remoteMode.snapshot();
          return mode.kind === 'remote' ? mode.deviceId : undefined;
        },
        markSessionUnseen: (sessionId) => appServices().sessionMeta.markSessionUnseen(sessionId),
      });
      const stopPresence = presence.start();
      void centre.hydrate();
      const removeOutlet = installNotificationOutlets({
        ...options,
        api: appServices().api,
        tokens: appServices().tokens,
        attachOutlet: (outlet) => centre.attachOutlet(outlet),
        prefs: () => prefs.current().push,
      });
      return () => {
        removeOutlet();
        stopPresence();
        unwire();
      };
    },
  };

  // --- Share links in deep links. --------------------------------------------------------------

  const sharingSeam = {
    parseShareLink(url: string): string | undefined {
      return parseShareLink(url) ?? undefined;
    },
  };

  return { accountSeam, persistenceSeam, turnEngineSeam, chatScreensSeam, skillsSeam, notificationsSeam, sharingSeam };
}

export type BootSeams = ReturnType<typeof bootSeams>;
