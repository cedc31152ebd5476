/**
 * Stand-ins for modules that later work provides. Each keeps the least behaviour the boot
 * sequence relies on, so the page boots and marks itself booted before they exist.
 * Each block names the work that replaces it.
 */
import type { ReactNode } from 'react';
import { loadComposerPrefixes } from '../core/conversations/composerPrefixes';
import { openLocalConversations } from '../core/conversations/localConversations';
import type { Workspace } from '../core/workspace/workspaces';

// --- Account and gateways: replaced by the account issue. ---------------------------------

export type AuthStatus = 'anonymous' | 'authenticated';

export const accountSeam = {
  startInteractionCounters(): void {},
  selectServiceEnvironment(_options: { app: true }): string {
    return 'prod';
  },
  /** Settles (never rejects) once the disk configuration cache is loaded. */
  startConfigHydration: (() => {
    let once: Promise<void> | null = null;
    return () => (once ??= Promise.resolve());
  })(),
  loadServerConfigCopy(): void {},
  async fetchServerConfig(): Promise<void> {},
  reapplyClientView(): void {},
  async bootstrap(): Promise<void> {},
  status(): AuthStatus {
    return 'anonymous';
  },
  /** Gateway wiring; the account issue hooks the gateway registry into the service client. */
  wireGateways(): void {},
  /** Sign-in with a deep-link token: until the account work lands, a token changes nothing. */
  async signInWithToken(_token: string): Promise<void> {},
};

// --- Conversation store and workspaces: replaced by the persistence issue. -----------------

export const persistenceSeam = {
  async openConversationStore(): Promise<void> {
    void loadComposerPrefixes();
    await openLocalConversations();
  },
  async backfillWorkspaceOwnership(): Promise<void> {},
  async loadWorkspacesDoc(): Promise<{ workspaces: Workspace[]; currentId: string }> {
    return { workspaces: [], currentId: '' };
  },
  /** No workspace store yet: nothing is created, so the default workspace waits for it. */
  async createWorkspace(_roots: string | string[], _name: string): Promise<Workspace | null> {
    return null;
  },
  async setCurrentWorkspace(_id: string): Promise<void> {},
  async replaceFirstRoot(_workspaceId: string, _path: string): Promise<Workspace | null> {
    return null;
  },
};

// --- Run shutdown, pending questions, remote control: replaced by the turn engine issue. ---

export const turnEngineSeam = {
  /** Cancels running turns with the reason "app-exit" on quit; nothing runs yet. */
  installRunShutdown(): void {},
  async restorePendingQuestions(): Promise<void> {},
  async startExecutorUpdater(): Promise<void> {},
  async startRemoteControl(): Promise<void> {},
  async initMobileAutoReattach(): Promise<void> {},
  remoteControlMode(): { kind: 'local' | 'remote' } {
    return { kind: 'local' };
  },
  /** Session ids with a running turn. */
  busySessionIds(): string[] {
    return [];
  },
};

// --- Markdown, quick prompts, error boundary, crash scene: replaced by the chat screens issue.

export const chatScreensSeam = {
  loadQuickPromptsSnapshot(): void {},
  setQuickPromptsVersion(_version: string): void {},
  async fetchQuickPrompts(): Promise<void> {},
  preloadMarkdownRenderer(): void {},
  preloadLazyPages(): void {},
  prewarmHighlighter(): void {},
  installTelemetry(): void {},
  installPlatformAttributes(): void {},
  applyPlatformAttributes(): void {},
  installAndroidBackHandling(): void {},
  installClipboardBridge(): void {},
  /** Reads and clears the boot failure record; the crash scene screens decide what to show. */
  async decideCrashScene(): Promise<{ show: 'none' | 'home' | 'page' | 'toast' }> {
    return { show: 'none' };
  },
  ErrorBoundary({ children }: { name: string; variant: string; children: ReactNode }) {
    return <>{children}</>;
  },
  TooltipLayer({ children }: { delayDuration: number; children: ReactNode }) {
    return <>{children}</>;
  },
  showToast(_tone: 'ok' | 'warn' | 'danger' | 'info', _title: string, _options?: { description?: string }): void {},
};

// --- Skills: replaced by the skills issue. ----------------------------------------------

export const skillsSeam = {
  async loadInstalledSkills(): Promise<{ schemaVersion: 1; skills: unknown[] }> {
    return { schemaVersion: 1, skills: [] };
  },
  async ensureDefaultSkills(): Promise<void> {},
};

// --- Notifications outlets: replaced by the notifications issue. --------------------------

export const notificationsSeam = {
  async installNotificationOutlets(_options: { deviceName: () => string }): Promise<() => void> {
    return () => undefined;
  },
};

// --- Share links in deep links: replaced by the later sharing work. -----------------------

export const sharingSeam = {
  parseShareLink(_url: string): string | undefined {
    return undefined;
  },
};
