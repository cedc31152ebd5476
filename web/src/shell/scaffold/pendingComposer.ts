/** One-shot hand-over of a prompt or a draft to the next composer that mounts. */

export interface PendingDraft {
  text: string;
  files?: string[];
}

let pendingPrompt: string | undefined;
let pendingDraft: PendingDraft | undefined;
const draftListeners = new Set<() => void>();

export function setPendingComposerPrompt(text: string): void {
  const trimmed = text.trim();
  pendingPrompt = trimmed || undefined;
}

export function takePendingComposerPrompt(): string | undefined {
  const value = pendingPrompt;
  pendingPrompt = undefined;
  return value;
}

export function setPendingDraft(text: string, files?: string[]): void {
  const trimmed = text.trim();
  const list = files && files.length > 0 ? [...files] : undefined;
  pendingDraft = trimmed || list ? { text: trimmed, ...(list ? { files: list } : {}) } : undefined;
  for (const listener of [...draftListeners]) listener();
}

export function takePendingDraft(): PendingDraft | undefined {
  const value = pendingDraft;
  pendingDraft = undefined;
  return value;
}

export function onPendingDraft(listener: () => void): () => void {
  draftListeners.add(listener);
  return () => {
    draftListeners.delete(listener);
  };
}
