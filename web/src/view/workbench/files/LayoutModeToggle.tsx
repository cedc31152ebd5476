/** Switches the chat page between the chat layout and the edit layout (tree, viewer and chat side by side). */
import { useStore } from 'zustand';
import { filesStore } from '../../files/filesStore';
import { useIsPhone } from '../../hooks/useFormFactor';
import { useViewT } from '../../i18n';

export function LayoutModeToggle() {
  const t = useViewT();
  const phone = useIsPhone();
  const mode = useStore(filesStore, (s) => s.layoutMode);
  if (phone) return null;
  const edit = mode === 'edit';
  return (
    <button
      type="button"
      className="qv-icon-btn"
      aria-label={t('sidePane.layoutToggle')}
      aria-pressed={edit}
      title={t(edit ? 'sidePane.layoutToChat' : 'sidePane.layoutToEdit')}
      data-testid="layout-mode-toggle"
      onClick={() => filesStore.getState().setLayoutMode(edit ? 'chat' : 'edit')}
    >
      {edit ? '◨' : '◧'}
    </button>
  );
}
