/** The code editors installed on this machine, and opening a path in one of them. */
import { useEffect, useState } from 'react';
import type { ComputerFiles } from '../../core/computer/activeComputer';
import { callLocalNative } from '../../core/host/callNative';
import { hasNativeHost } from '../../core/host/nativeHost';
import { useServices } from '../services/ServicesProvider';
import type { EditorApp } from './editorAppsCache';

export type { EditorApp } from './editorAppsCache';

const CACHE_MS = 60_000;
const NONE: EditorApp[] = [];

function isEditorApp(value: unknown): value is EditorApp {
  if (!value || typeof value !== 'object') return false;
  const v = value as Record<string, unknown>;
  return typeof v.id === 'string' && typeof v.name === 'string' && typeof v.with === 'string' && v.with !== '';
}

/**
 * This computer's editors; empty off the desktop app, when they cannot open the active computer's
 * files (another computer is controlled), and on any failure.
 */
export async function editorApps(files: ComputerFiles): Promise<EditorApp[]> {
  if (!hasNativeHost() || !files.opensWithLocalApps) return [];
  try {
    const answer = await callLocalNative<unknown>('editor_apps');
    return Array.isArray(answer) ? answer.filter(isEditorApp) : [];
  } catch {
    return [];
  }
}

export async function openWithEditor(files: ComputerFiles, absPath: string, editor: EditorApp): Promise<void> {
  if (!hasNativeHost() || !files.opensWithLocalApps)
    throw new Error("NOT_SUPPORTED: this computer's editors cannot open the active computer's files");
  await callLocalNative('open_path_with', { path: absPath, with: editor.with });
}

/**
 * One list shared by every user; loaded again when older than a minute. None while the active
 * computer's files cannot be opened here.
 */
export function useEditorApps(enabled: boolean, files: ComputerFiles, now: () => number = Date.now): EditorApp[] {
  const cache = useServices().editorApps;
  const usable = enabled && files.opensWithLocalApps;
  const [list, setList] = useState<EditorApp[]>(() => cache.entry?.list ?? []);
  useEffect(() => {
    if (!usable) return;
    const shared = cache.entry;
    if (shared && now() - shared.at < CACHE_MS) {
      setList(shared.list);
      return;
    }
    let live = true;
    void editorApps(files).then((apps) => {
      cache.entry = { list: apps, at: now() };
      if (live) setList(apps);
    });
    return () => {
      live = false;
    };
  }, [usable, files, now, cache]);
  return usable ? list : NONE;
}
