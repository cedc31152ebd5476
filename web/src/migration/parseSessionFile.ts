/** The converter of a session file by its source. */
import { parseClaudeCodeSession } from './claudeCodeSession';
import { parseCodexSession } from './codexSession';
import { parseWorkBuddySession } from './workBuddySession';
import type { FileConverterOptions, ImportedConversation, MigrationSourceKind } from './types';

export function parseSessionFile(
  origin: MigrationSourceKind,
  text: string,
  options: FileConverterOptions,
): ImportedConversation | undefined {
  switch (origin) {
    case 'codex':
      return parseCodexSession(text, options);
    case 'claude-code':
      return parseClaudeCodeSession(text, options);
    case 'workbuddy':
      return parseWorkBuddySession(text, options);
    default:
      throw new Error(`${origin} is not a file-based source`);
  }
}
