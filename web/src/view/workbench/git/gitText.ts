/** Texts of the workbench's git, review and environment views ("shell:codex." keys). */
import { useTranslation } from 'react-i18next';
import { i18n } from '../../../core/i18n/i18n';

export type WorkbenchT = (key: string, params?: Record<string, unknown>) => string;

export function useWorkbenchT(): WorkbenchT {
  const { t } = useTranslation('shell', { i18n });
  return (key, params) => t(`codex.${key}`, params ?? {}) as string;
}
