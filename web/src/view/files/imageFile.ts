/**
 * Saving and copying an image file, with the toasts that report the outcome: used by the file
 * link card and by the file viewer.
 */
import { LOCAL_COMPUTER } from '../../core/computer/activeComputer';
import { revealInFinder, type ComputerBridge } from '../../core/bridge/bridge';
import { canCopyImage, copyImage, saveImage, type SaveOutcome } from '../../core/device/save';
import { getCapabilities, hasNativeHost } from '../../core/host/nativeHost';
import { showToast, toastError } from '../../core/toast';
import { fileKind, imageMime, richPreviewOf } from '../../preview/fileKinds';
import { tv } from '../i18n';
import { baseName } from './fileLinks';

/** Images and svg drawings: the kinds a user can save or copy as a picture. */
export function isImagePath(path: string): boolean {
  return fileKind(path) === 'image' || richPreviewOf(path) === 'svg';
}

/** On the desktop application saving asks where ("Save as…"); elsewhere it saves or downloads. */
export function savesWithDialog(): boolean {
  return hasNativeHost() && getCapabilities().family === 'desktop';
}

export function canCopyImages(): boolean {
  return canCopyImage();
}

// A save dialog of this computer picked the place, so the file is on this computer.
function revealSaved(path: string): void {
  revealInFinder(LOCAL_COMPUTER.files, path).catch((error: unknown) =>
    toastError(tv('sidePane.revealFailed'), error, 'reveal'),
  );
}

export interface ImageSaveDeps {
  save: (blob: Blob, name: string) => Promise<SaveOutcome>;
  reveal: (path: string) => void;
}

export async function saveViewerImage(
  blob: Blob,
  name: string,
  deps: ImageSaveDeps = { save: saveImage, reveal: revealSaved },
): Promise<void> {
  let outcome: SaveOutcome;
  try {
    outcome = await deps.save(blob, name);
  } catch (error) {
    toastError(tv('fileView.imageSaveFailed'), error, 'image-save');
    return;
  }
  if (outcome.kind === 'downloaded') showToast('ok', tv('fileView.imageDownloaded'), { key: 'image-save' });
  if (outcome.kind !== 'saved') return;
  const path = outcome.path;
  showToast('ok', tv('fileView.imageSaved'), {
    key: 'image-save',
    description: path,
    ...(savesWithDialog() && getCapabilities().canRevealInFileManager
      ? { actions: [{ label: tv('fileView.show'), onClick: () => deps.reveal(path) }] }
      : {}),
  });
}

export interface ImageCopyDeps {
  can: () => boolean;
  copy: (blob: Blob) => Promise<boolean>;
}

export async function copyViewerImage(
  blob: Blob,
  deps: ImageCopyDeps = { can: canCopyImage, copy: copyImage },
): Promise<void> {
  if (!deps.can()) {
    showToast('warn', tv('fileView.imageCopyUnsupported'), { key: 'image-copy' });
    return;
  }
  const copied = await deps.copy(blob).catch(() => false);
  showToast(copied ? 'ok' : 'danger', tv(copied ? 'fileView.imageCopied' : 'fileView.imageCopyFailed'), {
    key: 'image-copy',
  });
}

/** Where an image file of a workspace is read: the computer that holds the workspace. */
export type ImageReader = Pick<ComputerBridge, 'workspaceReadBytes'>;

async function imageBlob(reader: ImageReader, workspace: string, path: string): Promise<Blob> {
  const bytes = await reader.workspaceReadBytes(workspace, path);
  const type = imageMime(path);
  return new Blob([bytes as BlobPart], type ? { type } : {});
}

/** Saves an image file of the workspace under its own name; a read failure is a toast too. */
export async function saveImageFile(reader: ImageReader, workspace: string, path: string): Promise<void> {
  let blob: Blob;
  try {
    blob = await imageBlob(reader, workspace, path);
  } catch (error) {
    toastError(tv('fileView.imageSaveFailed'), error, 'image-save');
    return;
  }
  await saveViewerImage(blob, baseName(path));
}

export async function copyImageFile(reader: ImageReader, workspace: string, path: string): Promise<void> {
  let blob: Blob;
  try {
    blob = await imageBlob(reader, workspace, path);
  } catch (error) {
    toastError(tv('fileView.imageCopyFailed'), error, 'image-copy');
    return;
  }
  await copyViewerImage(blob);
}
