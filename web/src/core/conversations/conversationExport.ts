/** A conversation as a JSON export document or as Markdown. */
import { t } from '../i18n/i18n';
import type { ConversationBundle } from './types';

export function exportDocument(bundle: ConversationBundle, now: number): string {
  return JSON.stringify({ schemaVersion: 1, exportedAt: new Date(now).toISOString(), bundle }, null, 2);
}

function textParts(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content
    .filter((part): part is { type: 'text'; text: string } => part?.type === 'text' && typeof part.text === 'string')
    .map((part) => part.text)
    .join('\n');
}

export function exportMarkdownText(bundle: ConversationBundle): string {
  const lines = [
    `# ${bundle.conversation.title}`,
    '',
    `> ${t('system:localConversations.export.attribution', { defaultValue: 'Exported from the Quorvik local session library.' })}`,
    '',
  ];
  for (const message of bundle.messages) {
    lines.push(
      message.role === 'user'
        ? `## ${t('system:localConversations.export.userHeading', { defaultValue: 'User' })}`
        : '## Agent',
      '',
    );
    lines.push(textParts(message.content), '');
    if (message.interrupted) {
      lines.push(
        `_${t('system:localConversations.export.interrupted', { defaultValue: 'The previous run was interrupted' })}_`,
        '',
      );
    }
  }
  return lines.join('\n');
}
