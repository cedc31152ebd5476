/**
 * The phone's changes page: open while the route search names "panel" = "changes", on the file in
 * "file". The review pane's body fills it; back (or the header's back button) closes it.
 */
import { createPortal } from 'react-dom';
import { useEffect } from 'react';
import type { Workspace } from '../../core/workspace/workspaces';
import { requestReview, subscribeReviewChoice } from '../../view/workbench/review/reviewRequests';
import { usePhonePanelRoute } from '../../view/workbench/sidePane/phonePanelRoute';
import { sidePaneBody } from '../../view/workbench/sidePane/paneBodies';
import { PhonePageHeader } from '../nav/PhoneNavigation';
import { useT } from '../ui/useT';

export function PhoneChangesPage({ sessionId, workspace }: { sessionId: string | null; workspace: Workspace | null }) {
  const { t } = useT();
  const page = usePhonePanelRoute('changes');
  const file = page.subject;
  useEffect(() => {
    if (page.open) requestReview({ scope: 'session', ...(file ? { path: file } : {}) });
  }, [page.open, file]);
  // The file chosen in the pane becomes the page's "file" (in place: no new history entry).
  const { openPage } = page;
  useEffect(() => {
    if (!page.open) return undefined;
    return subscribeReviewChoice((path) => {
      if (path !== file) openPage(path);
    });
  }, [page.open, file, openPage]);
  if (!page.open) return null;
  const Body = sidePaneBody('changes');
  return createPortal(
    <div
      className="fixed inset-0 z-[70] flex flex-col bg-[var(--qv-surface)] text-[var(--qv-text)]"
      data-testid="phone-changes-page"
      data-file={file ?? ''}
    >
      <PhonePageHeader title={t('shell:chatHeader.changes')} onBack={page.close} />
      <div className="min-h-0 flex-1">
        {Body ? <Body sessionId={sessionId} workspace={workspace} column active /> : null}
      </div>
    </div>,
    document.body,
  );
}
