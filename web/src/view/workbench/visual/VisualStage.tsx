/** The frame host of visual pages and board canvases: a `StageController` in a positioned box. */
import { useEffect, useLayoutEffect, useRef, useState, type MutableRefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { i18n } from '../../../core/i18n/i18n';
import { KitCssCompiler } from '../../../preview/kit/prepare';
import { prepareKitPage } from '../../../preview/kit/prepare';
import type { PreviewTheme } from '../../../preview/protocol';
import { StageController, type StageCallbacks } from './stageController';
import type { VisualSource } from './visualModel';

export type StagePost = (msg: { type: string } & Record<string, unknown>) => void;

export function VisualStage({
  source,
  theme,
  callbacks,
  postRef,
  className,
}: {
  source: VisualSource | undefined;
  theme: PreviewTheme;
  callbacks: StageCallbacks;
  postRef?: MutableRefObject<StagePost | null>;
  className?: string;
}) {
  const { t } = useTranslation('visual', { i18n });
  const box = useRef<HTMLDivElement>(null);
  const stage = useRef<StageController | null>(null);
  const [blocked, setBlocked] = useState(false);
  const callbacksRef = useRef(callbacks);
  callbacksRef.current = callbacks;
  const islandError = t('stage.islandError');

  useLayoutEffect(() => {
    if (!box.current) return undefined;
    const compiler = new KitCssCompiler();
    const forward: StageCallbacks = {
      onError: (...a) => callbacksRef.current.onError?.(...a),
      onOpenUrl: (...a) => callbacksRef.current.onOpenUrl?.(...a),
      onFileRequest: (...a) =>
        callbacksRef.current.onFileRequest
          ? callbacksRef.current.onFileRequest(...a)
          : Promise.resolve({ type: 'file-data' as const, id: Number(a[0].id), ok: false, reason: 'missing' as const }),
      onFileAction: (...a) => callbacksRef.current.onFileAction?.(...a),
      onPageMessage: (...a) => callbacksRef.current.onPageMessage?.(...a),
      onLoaded: (...a) => callbacksRef.current.onLoaded?.(...a),
      onBlocked: () => setBlocked(true),
    };
    const controller = new StageController(box.current, theme, forward, {
      cssFor: (html, onReady) => compiler.cssFor(html, onReady),
      prepare: (html) => prepareKitPage(html, { text: { islandError } }),
    });
    stage.current = controller;
    if (postRef) postRef.current = (msg) => controller.post(msg);
    return () => {
      controller.dispose();
      stage.current = null;
      if (postRef) postRef.current = null;
    };
    // The controller lives as long as the box; source and theme reach it below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    stage.current?.setSource(source);
  }, [source]);

  useEffect(() => {
    stage.current?.setTheme(theme);
  }, [theme]);

  return (
    <div className={`relative min-h-0 flex-1 overflow-hidden ${className ?? ''}`} data-testid="visual-stage">
      {blocked ? (
        <div className="p-4 text-sm text-[var(--qv-danger)]" role="alert" data-testid="visual-stage-blocked">
          {t('stage.blocked')}
        </div>
      ) : null}
      <div ref={box} className="absolute inset-0" hidden={blocked} />
    </div>
  );
}
