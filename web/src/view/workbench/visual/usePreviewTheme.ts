/** The preview theme of the page: recomputed when the root's class, theme or brand changes. */
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { i18n } from '../../../core/i18n/i18n';
import type { PreviewTheme } from '../../../preview/protocol';
import { readPreviewTheme } from '../../../preview/stageHost';

export function usePreviewTheme(): PreviewTheme {
  const { t } = useTranslation('visual', { i18n });
  const text = t('components', { returnObjects: true }) as unknown as Record<string, string>;
  const textKey = JSON.stringify(text);
  const [theme, setTheme] = useState<PreviewTheme>(() => readPreviewTheme(document.documentElement, text));
  useEffect(() => {
    const root = document.documentElement;
    const update = () =>
      setTheme((old) => {
        const next = readPreviewTheme(root, JSON.parse(textKey) as Record<string, string>);
        // Frames hear a theme only when its text changed.
        return JSON.stringify(next) === JSON.stringify(old) ? old : next;
      });
    update();
    const observer = new MutationObserver(update);
    observer.observe(root, { attributes: true, attributeFilter: ['class', 'data-theme', 'data-brand'] });
    return () => observer.disconnect();
  }, [textKey]);
  return theme;
}
