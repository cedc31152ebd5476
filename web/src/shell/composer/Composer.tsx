/** The message composer: draft, attachments, voice input, model picker, send / stop and the approval prompt. */
import {
  useCallback,
  useEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { i18n } from '../../core/i18n/i18n';
import { onFileDrop } from '../../core/shell/drops';
import { hasInternals } from '../../core/shell/internals';
import { useUiStore } from '../../view/hooks/useUiStore';
import type { ComposerSlot, LayoutVariant } from '../layout/layoutVariants';
import { takePendingComposerPrompt, takePendingDraft, onPendingDraft } from '../scaffold/pendingComposer';
import { type ModelChoice } from '../services';
import { useServiceValue, useShellServices } from '../useShellServices';
import { useServices } from '../../view/services/ServicesProvider';
import { showToast } from '../ui/toast';
import { fileMentionToken } from '../../view/files/FileLinkCard';
import { AgentPicker } from './AgentPicker';
import { ApprovalPrompt } from './ApprovalPrompt';
import { ApprovalModePicker, EffortPicker } from './ComposerPickers';
import { McpPicks, PlusMenu } from './McpPicks';
import { SkillPicks, useSkillPickEntries } from './SkillPicks';
import { ModelOptions, modelOptionValue } from './ModelOptions';
import { PendingTray } from './PendingTray';
import { compactContext, parseCompactCommand, useCompactNotices, type CompactCommand } from './compactCommand';
import { attachmentPreviewUrl, pickAttachments, resolveAttachment, type AttachmentSource } from './attachmentUpload';
import { UploadProgressRow, type UploadState } from './UploadProgressRow';
import { VoiceButton } from './VoiceButton';
import type { VoiceInput } from '../../core/device/voiceInput';
import { fileNameOf } from '../../core/device/openHere';
import type { ActiveComputerPort } from '../../core/computer/activeComputer';
import { type ComposerDraft } from './draftStore';
import { useT } from '../ui/useT';

const EMPTY_DRAFT: ComposerDraft = { text: '', files: [] };

export interface ComposerPick {
  kind: 'skill' | 'mcp';
  id: string;
  title: string;
}

/** The draft's picked skill or MCP server as the composer shows it; another kind is no pick. */
export function pickOf(skill: ComposerDraft['skill']): ComposerPick | undefined {
  if (!skill || (skill.kind !== 'skill' && skill.kind !== 'mcp')) return undefined;
  return { kind: skill.kind, id: skill.id, title: skill.title || skill.id };
}

/** The sentence put in front of a message for a picked skill or MCP server, in the interface language. */
export function composerPrefix(pick: ComposerPick): string {
  return pick.kind === 'skill'
    ? i18n.t('chat:composer.skillPrefix', { title: pick.title, id: pick.id })
    : i18n.t('chat:composer.mcpPrefix', { name: pick.id });
}

/** The text that is sent: the prefix line, the typed text, then one mention per attached file. */
export function composeMessage(text: string, files: readonly string[], pick?: ComposerPick): string {
  const mentions = files.map((path) => fileMentionToken(path)).filter((m): m is string => !!m);
  const body = [text.trim(), mentions.join(' ')].filter(Boolean).join('\n');
  return pick ? `${composerPrefix(pick)}\n${body}` : body;
}

export function isSendKey(
  event: Pick<KeyboardEvent, 'key' | 'shiftKey' | 'ctrlKey' | 'metaKey' | 'altKey'> & { isComposing?: boolean },
  enterToSend: boolean,
): boolean {
  if (event.key !== 'Enter' || event.isComposing) return false;
  if (enterToSend) return !event.shiftKey && !event.altKey;
  return event.ctrlKey || event.metaKey;
}

/** The draft under `key`; with `row`, each change also lists or unlists the key as a draft conversation. */
function useDraft(key: string, row?: { workspaceId?: string }): [ComposerDraft, (next: ComposerDraft) => void] {
  const { store } = useShellServices().chat.drafts;
  // One subscription per store and key: a fresh one on each render would have a remote store
  // read the draft from the controlled computer again on every keystroke.
  const subscribe = useCallback((listener: () => void) => store.subscribe(key, listener), [store, key]);
  const draft = useSyncExternalStore(
    subscribe,
    () => store.get(key) ?? EMPTY_DRAFT,
    () => EMPTY_DRAFT,
  );
  const listed = !!row;
  const workspaceId = row?.workspaceId;
  const set = useCallback(
    (next: ComposerDraft) =>
      listed
        ? store.set(key, next, { title: next.text, ...(workspaceId ? { workspaceId } : {}) })
        : store.set(key, next),
    [store, key, listed, workspaceId],
  );
  return [draft, set];
}

function useChatBusy(sessionId: string | undefined): { busy: boolean; stopping: boolean } {
  const { chat } = useShellServices();
  const busy = useSyncExternalStore(chat.store.subscribe, () =>
    sessionId ? !!chat.store.getState().busy[sessionId] : false,
  );
  const stopping = useSyncExternalStore(chat.store.subscribe, () =>
    sessionId ? !!chat.store.getState().stopping?.[sessionId] : false,
  );
  return { busy, stopping };
}

/**
 * A model picked while the conversation's turn runs is handed to that turn, which takes it from
 * its next step on; later turns start with it anyway.
 */
function useSwitchRunningModel(sessionId: string | undefined): (choice: ModelChoice) => void {
  const { chat } = useShellServices();
  return useCallback(
    (choice: ModelChoice) => {
      const store = chat.store.getState();
      if (!sessionId || !store.busy[sessionId] || !store.switchRunningModel) return;
      void (async () => {
        const context = await chat.buildSendContext(choice, sessionId);
        await store.switchRunningModel?.(sessionId, context);
      })().catch((error: unknown) => console.warn('model not handed to the running turn', error));
    },
    [chat, sessionId],
  );
}

function ModelPicker({ sessionId }: { sessionId: string | undefined }) {
  const { t } = useT();
  const { models } = useShellServices();
  const { accountRefresh } = useServices();
  const switchRunning = useSwitchRunningModel(sessionId);
  const list = useServiceValue(models.subscribe, models.list);
  const current = useServiceValue(models.subscribe, models.current);
  if (list.length === 0) return null;
  const value = current ? modelOptionValue(current) : '';
  const listed = list.some((entry) => modelOptionValue(entry) === value);
  return (
    <select
      data-testid="model-picker"
      aria-label={t('shell:composer.model')}
      className="qv-select max-w-52 truncate rounded-md bg-transparent px-1 py-0.5 text-xs"
      value={listed ? value : ''}
      onFocus={() => accountRefresh.occasion('modelPicker')}
      onChange={(event) => {
        const [groupCode, model] = event.target.value.split('\u0000');
        if (model === undefined || groupCode === undefined) return;
        models.select({ model, groupCode });
        // The stored thinking level of the picked model goes with it.
        const picked = models.current();
        switchRunning(picked && picked.model === model ? picked : { model, groupCode });
      }}
    >
      {!listed && <option value="">{current ? current.model : t('shell:composer.pickModel')}</option>}
      <ModelOptions list={list} />
    </select>
  );
}

export interface ComposerProps {
  /** The computer attachments go to: kept as paths on this one, uploaded to a controlled one. */
  computer: ActiveComputerPort;
  /** Dictation into the draft, or why this device has none. */
  voice: VoiceInput;
  sessionId: string | undefined;
  variant: LayoutVariant;
  /** The workspace selector shown in the variant's workspace slot. */
  workspaceChip?: ReactNode;
  /** Called with the id of a conversation the first send created. */
  onSessionCreated?: (sessionId: string) => void;
  /** The conversation's workspace (else the current one): the approval picker changes its mode. */
  workspaceId?: string | undefined;
  /** The conversation is listed only through its draft (it has never run). */
  draftRow?: boolean;
}

/**
 * Files dropped on the window are attached like picked ones: `attach` keeps the paths here and,
 * while another computer is controlled, reads each file on this one and uploads it there.
 */
function useFileDropInto(attach: (sources: AttachmentSource[]) => unknown): void {
  const latest = useRef(attach);
  latest.current = attach;
  useEffect(() => {
    if (!hasInternals()) return;
    let stop: (() => void) | undefined;
    let cancelled = false;
    void onFileDrop((event) => {
      if (event.type !== 'drop' || event.paths.length === 0) return;
      void latest.current(event.paths.map((path) => ({ kind: 'path', path })));
    })
      .then((unlisten) => {
        if (cancelled) unlisten();
        else stop = unlisten;
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
      stop?.();
    };
  }, []);
}

/** The server or item the next message names, with a button that drops it. */
function PickChip({ pick, onClear }: { pick: ComposerPick; onClear: () => void }) {
  const { t } = useT();
  return (
    <div className="mb-1 flex" data-testid="composer-pick" data-kind={pick.kind}>
      <span className="qv-chip flex items-center gap-1 rounded-full px-2 py-0.5 text-xs">
        {pick.kind === 'skill'
          ? t('skills:chip.named', { title: pick.title })
          : t('mcp:chip.named', { name: pick.title })}
        <button
          type="button"
          aria-label={t('common:action.cancel')}
          className="opacity-70 hover:opacity-100"
          onClick={onClear}
        >
          ×
        </button>
      </span>
    </div>
  );
}

/** An uploaded image's picture from the bytes this page sent, without reading the file back. */
function DraftThumbnail({ path }: { path: string }) {
  const src = attachmentPreviewUrl(path);
  if (!src) return null;
  return <img src={src} alt="" className="h-6 w-6 rounded object-cover" data-testid="composer-file-thumb" />;
}

/** The draft's attached files, each with a button that removes it. */
function DraftFiles({ files, onRemove }: { files: string[]; onRemove: (path: string) => void }) {
  const { t } = useT();
  return (
    <ul className="mb-1 flex flex-wrap gap-1" data-testid="composer-files">
      {files.map((path) => (
        <li key={path} className="qv-chip flex items-center gap-1 rounded-md px-2 py-0.5 text-xs">
          <DraftThumbnail path={path} />
          <span className="max-w-60 truncate" title={path}>
            {path.split('/').pop()}
          </span>
          <button
            type="button"
            aria-label={t('shell:composer.removeFile', { name: path.split('/').pop() })}
            onClick={() => onRemove(path)}
          >
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}

export function Composer({
  computer,
  voice,
  sessionId,
  variant,
  workspaceChip,
  onSessionCreated,
  workspaceId,
  draftRow,
}: ComposerProps) {
  const { t } = useT();
  const services = useShellServices();
  const { accountRefresh } = useServices();
  const enterToSend = useUiStore((s) => s.enterToSend);
  const midTurnSend = useUiStore((s) => s.midTurnSend);
  const makeId = services.chat.newSessionId;
  const { drafts } = services.chat;
  const newChatId = useCallback(() => drafts.newChat.draftId(makeId), [drafts, makeId]);
  const subscribeNewChat = useCallback((listener: () => void) => drafts.newChat.subscribe(listener), [drafts]);
  const newChatKey = useSyncExternalStore(subscribeNewChat, newChatId, newChatId);
  const key = sessionId ?? newChatKey;
  // The new-conversation page's draft, and one opened from its draft row, is listed while typed.
  const rowsListed = !sessionId || draftRow === true;
  const [draft, setDraft] = useDraft(key, rowsListed ? { ...(workspaceId ? { workspaceId } : {}) } : undefined);
  const { busy, stopping } = useChatBusy(sessionId);
  const [attaching, setAttaching] = useState(false);
  const [upload, setUpload] = useState<UploadState | null>(null);
  const uploadAbort = useRef<AbortController | null>(null);
  const [sending, setSending] = useState(false);
  const [pendingAgent, setPendingAgent] = useState<string | undefined>(undefined);
  // The pick is part of the draft: it stays with the conversation and follows a controlled computer.
  const pick = pickOf(draft.skill);
  const setPick = useCallback(
    (next: ComposerPick | undefined) => {
      const { skill: _dropped, ...current } = drafts.store.get(key) ?? EMPTY_DRAFT;
      setDraft(next ? { ...current, skill: { id: next.id, kind: next.kind, title: next.title } } : current);
    },
    [drafts, key, setDraft],
  );
  const pickMcpServer = useCallback((name: string) => setPick({ kind: 'mcp', id: name, title: name }), [setPick]);
  const pickSkill = useCallback((id: string, title: string) => setPick({ kind: 'skill', id, title }), [setPick]);
  const skillEntries = useSkillPickEntries(pickSkill, workspaceId);
  const modelChoice = useServiceValue(services.models.subscribe, services.models.current);
  const switchRunning = useSwitchRunningModel(sessionId);
  const area = useRef<HTMLTextAreaElement>(null);

  // A prompt or draft handed over by another page lands here once.
  useEffect(() => {
    const prompt = takePendingComposerPrompt();
    if (prompt) setDraft({ text: prompt, files: [] });
    const take = () => {
      const pending = takePendingDraft();
      if (pending) setDraft({ text: pending.text, files: pending.files ?? [] });
    };
    take();
    return onPendingDraft(take);
  }, [setDraft]);

  const attach = async (given?: AttachmentSource[]) => {
    setAttaching(true);
    const abort = new AbortController();
    uploadAbort.current = abort;
    const target = computer.current();
    // Each file joins the draft as soon as it is stored, so a later failure or cancel keeps it.
    const keep = (path: string) => {
      const current = drafts.store.get(key) ?? EMPTY_DRAFT;
      setDraft({ ...current, files: [...new Set([...current.files, path])] });
    };
    try {
      const sources = given ?? (await pickAttachments());
      for (const source of sources) {
        const name =
          source.kind === 'path' ? fileNameOf(source.path) : source.file instanceof File ? source.file.name : '';
        keep(
          await resolveAttachment(source, target, {
            signal: abort.signal,
            onProgress: (progress) => setUpload({ name, progress }),
          }),
        );
      }
    } catch (error) {
      // A cancel is the user's own choice: nothing to report.
      if (!abort.signal.aborted)
        showToast('danger', t('shell:composer.attachFailed'), {
          description: error instanceof Error ? error.message : String(error),
        });
    } finally {
      if (uploadAbort.current === abort) {
        uploadAbort.current = null;
        setUpload(null);
        setAttaching(false);
      }
    }
  };

  useFileDropInto(attach);
  useCompactNotices();

  // Dictated text joins the draft where it ends, as if typed there.
  const dictated = (text: string) => {
    const current = drafts.store.get(key) ?? EMPTY_DRAFT;
    const gap = current.text && !/\s$/.test(current.text) ? ' ' : '';
    setDraft({ ...current, text: current.text + gap + text });
    area.current?.focus();
  };

  // A failed send or compaction puts the draft back and says why.
  const sendFailed = (error: unknown) => {
    setDraft(draft);
    showToast('danger', t('shell:composer.sendFailed'), {
      description: error instanceof Error ? error.message : String(error),
      key: 'composer-send',
    });
  };

  // "/compact" compacts the conversation's history instead of asking the model.
  const compact = async (command: CompactCommand) => {
    const choice: ModelChoice | null = services.models.current();
    if (busy) {
      showToast('warn', t('shell:composer.compact.busy'));
      return;
    }
    if (!choice) {
      showToast('warn', t('shell:composer.noModel'));
      return;
    }
    if (!sessionId) {
      setDraft(EMPTY_DRAFT);
      showToast('info', t('shell:composer.compact.empty'));
      return;
    }
    try {
      setSending(true);
      const context = compactContext(await services.chat.buildSendContext(choice, sessionId), command);
      setDraft(EMPTY_DRAFT);
      await services.chat.store.getState().send(sessionId, { question: draft.text.trim() }, context);
    } catch (error) {
      sendFailed(error);
    } finally {
      setSending(false);
    }
  };

  const send = async () => {
    if (!composeMessage(draft.text, draft.files) || sending) return;
    const command = !draft.files.length && !pick ? parseCompactCommand(draft.text) : undefined;
    if (command) return compact(command);
    const question = composeMessage(draft.text, draft.files, pick);
    const store = services.chat.store.getState();
    const choice: ModelChoice | null = services.models.current();
    try {
      setSending(true);
      if (busy && sessionId) {
        const ok =
          midTurnSend === 'queue' && choice
            ? await store.enqueue(sessionId, question, await services.chat.buildSendContext(choice, sessionId))
            : await store.interject(sessionId, question);
        if (ok) setDraft(EMPTY_DRAFT);
        return;
      }
      if (!choice) {
        showToast('warn', t('shell:composer.noModel'));
        return;
      }
      // A new conversation takes the id its draft was kept under.
      const id = sessionId ?? key;
      // An agent picked before the conversation existed is bound before its first turn is built.
      if (!sessionId && pendingAgent) {
        await services.agents.bind(id, pendingAgent);
        setPendingAgent(undefined);
      }
      const context = await services.chat.buildSendContext(choice, id);
      setDraft(EMPTY_DRAFT);
      setPick(undefined);
      const started = store.send(id, { question }, context);
      // Sending is over once the turn started: what is typed while it runs becomes a note or queues.
      setSending(false);
      // The draft's row becomes the conversation: it is no longer written or removed as a draft.
      if (rowsListed) drafts.promote(id);
      if (!sessionId) onSessionCreated?.(id);
      const ok = await started;
      if (!ok && !sessionId) drafts.store.set(id, draft);
    } catch (error) {
      sendFailed(error);
    } finally {
      setSending(false);
    }
  };

  const stop = () => {
    if (sessionId) services.chat.store.getState().stop(sessionId);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (isSendKey({ ...event, isComposing: event.nativeEvent.isComposing || event.keyCode === 229 }, enterToSend)) {
      event.preventDefault();
      void send();
    }
  };

  const slot = (name: ComposerSlot) => {
    switch (name) {
      case 'workspace':
        return workspaceChip ? <div key={name}>{workspaceChip}</div> : null;
      case 'skills':
        return (
          <div key={name} className="flex items-center gap-1">
            <SkillPicks entries={skillEntries} />
            <McpPicks onPick={pickMcpServer} />
          </div>
        );
      case 'plus':
        return (
          <PlusMenu
            key={name}
            onAttach={() => void attach()}
            attachDisabled={attaching || !hasInternals()}
            onPick={pickMcpServer}
            skillEntries={skillEntries}
          />
        );
      case 'attach':
        return (
          <button
            key={name}
            type="button"
            className="qv-icon-btn"
            data-testid="composer-attach"
            aria-label={t('shell:composer.attach')}
            title={t('shell:composer.attach')}
            disabled={attaching || !hasInternals()}
            onClick={() => void attach()}
          >
            +
          </button>
        );
      case 'model':
        return <ModelPicker key={name} sessionId={sessionId} />;
      case 'modelEffort':
        return (
          <div key={name} className="flex items-center gap-1">
            <ModelPicker sessionId={sessionId} />
            <EffortPicker choice={modelChoice} onChanged={switchRunning} />
          </div>
        );
      case 'thinking':
        return <EffortPicker key={name} choice={modelChoice} onChanged={switchRunning} />;
      case 'approval':
        return <ApprovalModePicker key={name} workspaceId={workspaceId} />;
      case 'agent':
        return (
          <AgentPicker key={name} sessionId={sessionId} pending={pendingAgent} onPendingChange={setPendingAgent} />
        );
      case 'send':
        return busy ? (
          <button
            key={name}
            type="button"
            className="qv-btn qv-btn-outline"
            data-testid="composer-stop"
            aria-label={t('shell:composer.stop')}
            disabled={stopping}
            onClick={stop}
          >
            {t('shell:composer.stop')}
          </button>
        ) : (
          <button
            key={name}
            type="button"
            className="qv-btn qv-btn-brand"
            data-testid="composer-send"
            aria-label={t('shell:composer.send')}
            disabled={sending || !composeMessage(draft.text, draft.files)}
            onClick={() => void send()}
          >
            {t('shell:composer.send')}
          </button>
        );
      default:
        // Slots whose features are not built yet (the gauge) stay empty.
        return null;
    }
  };

  const hint = enterToSend ? t('shell:composer.hintEnter') : t('shell:composer.hintModEnter');
  return (
    <div className="qv-composer mx-auto w-full" data-testid="composer" data-busy={busy ? 'true' : 'false'}>
      <ApprovalPrompt sessionId={sessionId} />
      <PendingTray sessionId={sessionId} />
      <div className="rounded-2xl border border-[var(--qv-border)] bg-[var(--qv-surface)] p-2 shadow-sm">
        {variant.composer.top.length > 0 && <div className="mb-1 flex gap-2">{variant.composer.top.map(slot)}</div>}
        {pick && <PickChip pick={pick} onClear={() => setPick(undefined)} />}
        {upload && <UploadProgressRow upload={upload} onCancel={() => uploadAbort.current?.abort()} />}
        {draft.files.length > 0 && (
          <DraftFiles
            files={draft.files}
            onRemove={(path) => setDraft({ ...draft, files: draft.files.filter((f) => f !== path) })}
          />
        )}
        <textarea
          ref={area}
          data-testid="composer-input"
          className="block max-h-60 min-h-12 w-full resize-none bg-transparent px-1 py-1 outline-none"
          rows={2}
          placeholder={busy ? t('shell:composer.placeholderBusy') : t('shell:composer.placeholder')}
          aria-label={t('shell:composer.label')}
          title={hint}
          value={draft.text}
          onChange={(event) => setDraft({ ...draft, text: event.target.value })}
          onFocus={() => accountRefresh.occasion('composerFocus')}
          onKeyDown={onKeyDown}
          onPaste={(event) => {
            // Pasted files (screenshots) become attachments; pasted text stays text.
            const files = [...event.clipboardData.files];
            if (files.length === 0 || !hasInternals()) return;
            event.preventDefault();
            void attach(files.map((file) => ({ kind: 'bytes', file })));
          }}
        />
        {/* The pickers wrap onto a second line before Send leaves the box. */}
        <div className="mt-1 flex items-center justify-between gap-2">
          <div className="flex min-w-0 flex-1 flex-wrap items-center gap-1">{variant.composer.leading.map(slot)}</div>
          <div className="flex shrink-0 items-center gap-2">
            <VoiceButton voice={voice} onText={dictated} />
            {variant.composer.trailing.map(slot)}
          </div>
        </div>
      </div>
    </div>
  );
}
