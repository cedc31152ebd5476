/** Mounts the feedback dialog beside every page; its code loads the first time it opens. */
import { lazy, useState } from 'react';
import { useServices } from '../../view/services/ServicesProvider';
import { closeFeedback, useFeedbackRequest } from './opener';

const LazyFeedbackDialog = lazy(() => import('./FeedbackDialog').then((m) => ({ default: m.PageFeedbackDialog })));

export function FeedbackHost() {
  const request = useFeedbackRequest();
  const { api } = useServices();
  const [wanted, setWanted] = useState(false);
  if (request.open && !wanted) setWanted(true);
  if (!wanted) return null;
  return (
    <LazyFeedbackDialog
      key={request.serial}
      open={request.open}
      prefill={request.prefill}
      submit={(body) => api.submitFeedback(body)}
      onOpenChange={(open) => {
        if (!open) closeFeedback();
      }}
    />
  );
}
