import { useTranslation } from 'react-i18next';
import { i18n } from '../../core/i18n/i18n';

/** Translations bound to the page's one instance, also where no provider wraps the tree. */
export function useT() {
  return useTranslation(undefined, { i18n });
}
