// The conversation view: turn rendering, markdown, diffs, file links and brand pieces.
export { TurnView, type TurnViewProps } from './turn/TurnView';
export { AnswerHeadDeferred } from './turn/answerHead';
export {
  AgentSegments,
  AnswerSegment,
  TurnActivityLine,
  WrapUpGroup,
  type AgentSegmentsProps,
} from './turn/AgentSegments';
export { AgentStatusLine, PlanChip, modelRunLabel } from './turn/AgentStatusLine';
export { ThinkingBlock } from './turn/ThinkingBlock';
export {
  ToolCard,
  ToolGroupCard,
  GuardianChip,
  LiveWritePreview,
  TodoProgressBar,
  SearchStatusCard,
} from './turn/ToolCard';
export { ToolDetailSheet } from './turn/ToolDetailSheet';
export { TurnEventRow, CompactionBar, QuestionPrompt, InlineQuestion, optionMarker } from './turn/TurnEvents';
export * from './turn/timeline';
export * from './turn/todoProgress';
export {
  buildToolDetail,
  toolCallView,
  parseAnsi,
  resultCopyText,
  type ToolCallView,
  type ToolDetail,
  type ToolDetailKind,
} from './turn/toolDetail';
export {
  requestMountAllMessages,
  registerMountingList,
  anyListMounting,
  MOUNT_ALL_EVENT,
  SCROLL_INTENT_EVENT,
} from './turn/messageMount';
export { Markdown, preloadMarkdown } from './markdown/Markdown';
export { warmMarkdown } from './markdown/warmMarkdown';
export { MarkdownEnvContext, type MarkdownEnv } from './markdown/MarkdownContext';
export { linkCitations, citationIndexFromHref } from './markdown/citations';
export { normalizeMathDelimiters } from './markdown/mathDelimiters';
export { CitationMarker, SourceChips, SourceFavicon } from './markdown/Citations';
export { prewarmHighlighter, codePlugin } from './markdown/markdownCode';
export { UnifiedDiff, SplitDiff, HunkDiff, DiffCounter, pairSplitRows } from './diff/DiffViews';
export { lineDiff, type FileDiff, type DiffLine, type DiffHunk } from './diff/lineDiff';
export * from './files/fileLinks';
export { filesStore, openFileKey, defaultFileView, type OpenFile } from './files/filesStore';
export {
  FileLinkCard,
  openFileLink,
  fileMentionToken,
  classifyFileTarget,
  type FileLinkTarget,
} from './files/FileLinkCard';
export {
  AgentIcon,
  AppMark,
  BrandGlyph,
  BrandGlyphSmall,
  BrandHero,
  toneForName,
  TONES,
  QUICK_ICONS,
  type Tone,
} from './brand/brand';
export {
  aggregateSessionTools,
  useWorkbenchAggregate,
  artifactsNotChanged,
  relativeToRoot,
  resolveInRoot,
  formatChangeSize,
  shortDirOf,
  locateMessage,
  type WorkbenchAggregate,
  type ChangedFile,
  type CommandRun,
  type SearchRun,
  type AggregateMessage,
} from './changes/aggregate';
export {
  ChangedFilesTree,
  StatusBadge,
  ConfirmButton,
  ActionButton,
  changedTreeRows,
} from './changes/ChangedFilesTree';
export { gitExec, gitErrorText, gitRunsLocally, type GitExecResult } from './files/git';
export {
  computeChangeDiff,
  useChangeDiffs,
  isListedChange,
  sumChanges,
  type ChangeState,
  type BaselineReader,
} from './changes/changeDiff';
export { useUndoActions, type ChangeReverter } from './changes/undo';
export { editorApps, openWithEditor, useEditorApps, type EditorApp } from './files/editorApps';
export { subagentTranscriptOf, type SubagentTranscript } from './turn/subagentTranscript';
