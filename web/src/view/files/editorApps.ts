/** The code editors installed on this machine, and opening a path in one of them. */
import { useEffect, useState } from 'react';
import { callNative, isLocalInvoker } from '../../core/host/callNative';
import { hasNativeHost } from '../../core/host/nativeHost';

export interface EditorApp {
  id: string;
  name: string;
  /** The application name `open_path_with` takes. */
  with: string;
}

const CACHE_MS = 60_000;
let shared: { list: EditorApp[]; at: number } | null = null;

function isEditorApp(value: unknown): value is EditorApp {
  if (!value || typeof value !== 'object') return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === 'string' && typeof v.name === 'string' && typeof v.with === 'string' && v.with !== '';
}

/** The installed editors; empty off the desktop app, for a remote machine, and on any failure. */
export async function editorApps(): Promise<EditorApp[]> {
  if (!hasNativeHost() || !isLocalInvoker()) return [];
  try {
    const answer = await callNative<unknown>('editor_apps');
    return Array.isArray(answer) ? answer.filter(isEditorApp) : [];
  } catch {
    return [];
  }
}

export async function openWithEditor(absPath: string, editor: EditorApp): Promise<void> {
  if (!hasNativeHost() || !isLocalInvoker())
    throw new Error('NOT_SUPPORTED: opening in an editor requires the desktop app running locally');
  await callNative('open_path_with', { path: absPath, with: editor.with });
}

/** One list shared by every user; loaded again when older than a minute. */
export function useEditorApps(enabled: boolean, now: () => number = Date.now): EditorApp[] {
  const [list, setList] = useState<EditorApp[]>(() => shared?.list ?? []);
  useEffect(() => {
    if (!enabled) return;
    if (shared && now() - shared.at < CACHE_MS) {
      setList(shared.list);
      return;
    }
    let live = true;
    void editorApps().then((apps) => {
      shared = { list: apps, at: now() };
      if (live) setList(apps);
    });
    return () => {
      live = false;
    };
  }, [enabled, now]);
  return list;
}

export function _resetEditorAppsForTest(): void {
  shared = null;
}
