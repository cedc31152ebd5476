/** "Open visual" on a finished visualize card: that call is shown in the visual pane. */
import { createContext, useContext } from 'react';
import { CardLinkButton } from '../CardLinkButton';
import { useTranslation } from 'react-i18next';
import { i18n } from '../../../core/i18n/i18n';
import { openVisualVersion } from './visualState';

/** The conversation the cards below belong to; the chat column provides it. */
export const VisualSessionContext = createContext<string | null>(null);

/** A visual id exists for a finished visualize call with a tool id. */
export function visualIdOf(name: string, status: string, toolId: string | undefined): string | undefined {
  return name === 'visualize' && status === 'done' && toolId ? toolId : undefined;
}

export function OpenVisualButton({ toolId, testId }: { toolId: string; testId: string }) {
  const { t } = useTranslation('visual', { i18n });
  const sessionId = useContext(VisualSessionContext);
  if (!sessionId) return null;
  return (
    <CardLinkButton testId={testId} label={t('card.open')} onActivate={() => openVisualVersion(sessionId, toolId)} />
  );
}
