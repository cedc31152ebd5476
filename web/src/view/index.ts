// The conversation view: turn rendering, markdown, diffs, file links and brand pieces.
export { TurnView, type TurnViewProps } from './turn/TurnView';
export { AnswerHeadDeferred } from './turn/answerHead';
export { type AgentSegmentsProps } from './turn/AgentSegments';
export { NoteLeadContext, type NoteLeadRenderer } from './turn/noteLead';

export * from './turn/timeline';
export * from './turn/todoProgress';
export { type ToolCallView, type ToolDetail, type ToolDetailKind } from './turn/toolDetail';
export { ToolDetailLoaderContext, type ToolDetailLoader } from './turn/toolDetailLoader';
export { registerMountingList, MOUNT_ALL_EVENT } from './turn/messageMount';
export { preloadMarkdown } from './markdown/Markdown';
export { warmMarkdown } from './markdown/warmMarkdown';
export { type MarkdownEnv } from './markdown/MarkdownContext';

export { prewarmHighlighter } from './markdown/markdownCode';

export { type FileDiff, type DiffLine, type DiffHunk } from './diff/lineDiff';
export * from './files/fileLinks';
export { type OpenFile } from './files/filesStore';
export { type FileLinkTarget } from './files/FileLinkCard';
export { type Tone } from './brand/brand';
export {
  type WorkbenchAggregate,
  type ChangedFile,
  type CommandRun,
  type SearchRun,
  type AggregateMessage,
} from './changes/aggregate';

export { type GitExecResult } from './files/git';
export { type ChangeState, type BaselineReader } from './changes/changeDiff';
export { type ChangeReverter } from './changes/undo';
export { type EditorApp } from './files/editorApps';
export { type SubagentTranscript } from './turn/subagentTranscript';
