import { useTranslation } from 'react-i18next';
import { i18n } from '../../../core/i18n/i18n';

export type TFn = (key: string, params?: Record<string, unknown>) => string;

/** The panel's texts live in the "workspaces" namespace. */
export function useWorkspacesT(): TFn {
  const { t } = useTranslation('workspaces', { i18n });
  return (key, params) => t(key, params ?? {}) as string;
}
