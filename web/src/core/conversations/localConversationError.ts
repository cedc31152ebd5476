/** Validation failures of the local conversation store, with their display texts. */
import { t } from '../i18n/i18n';

export type LocalConversationErrorCode =
  | 'session_not_found'
  | 'tag_not_found'
  | 'tags_not_found'
  | 'tag_name_taken'
  | 'too_many_tags'
  | 'merge_source_missing'
  | 'merge_target_missing';

export const MAX_TAGS_PER_SESSION = 8;

const TEXT_KEYS: Record<LocalConversationErrorCode, [string, string]> = {
  session_not_found: ['sessionNotFound', 'Local session not found'],
  tag_not_found: ['tagNotFound', 'Tag not found'],
  tags_not_found: ['tagsNotFound', 'Tag not found: {{ids}}'],
  tag_name_taken: ['tagNameTaken', 'A tag named “{{name}}” already exists. Use merge to combine them.'],
  too_many_tags: ['tooManyTags', 'A session can have at most {{max}} tags. Pick the most relevant ones.'],
  merge_source_missing: ['mergeSourceMissing', 'The tag to merge does not exist'],
  merge_target_missing: ['mergeTargetMissing', 'The merge target tag does not exist'],
};

export class LocalConversationError extends Error {
  override readonly name = 'LocalConversationError';
  constructor(
    readonly code: LocalConversationErrorCode,
    message: string,
    readonly params: Record<string, unknown> = {},
  ) {
    super(message);
  }
}

export const conversationErrors = {
  sessionNotFound: () => new LocalConversationError('session_not_found', 'Local session not found'),
  tagNotFound: () => new LocalConversationError('tag_not_found', 'Tag not found'),
  tagsNotFound: (ids: string[]) =>
    new LocalConversationError('tags_not_found', `Tag(s) not found: ${ids.join(', ')}`, { ids: ids.join(', ') }),
  tagNameTaken: (name: string) =>
    new LocalConversationError('tag_name_taken', `A tag named "${name}" already exists; use merge to combine them`, {
      name,
    }),
  tooManyTags: () =>
    new LocalConversationError(
      'too_many_tags',
      `A session can have at most ${MAX_TAGS_PER_SESSION} tags; pick the most relevant ones`,
      { max: MAX_TAGS_PER_SESSION },
    ),
  mergeSourceMissing: () => new LocalConversationError('merge_source_missing', 'The tag to merge does not exist'),
  mergeTargetMissing: () => new LocalConversationError('merge_target_missing', 'The merge target tag does not exist'),
};

export function localConversationErrorText(error: unknown, fallback: string): string {
  if (error instanceof LocalConversationError) {
    const [key, english] = TEXT_KEYS[error.code];
    return t(`system:localConversations.error.${key}`, { defaultValue: english, ...error.params });
  }
  if (error instanceof Error) return error.message;
  return fallback;
}
