/** One conversation of another agent tool, converted to turns but not yet to stored records. */

export type MigrationSourceKind = 'codex' | 'claude-code' | 'workbuddy' | 'cursor' | 'zcode';

export interface ImportedTool {
  id?: string;
  /** "unknown" when the source names none. */
  name: string;
  args: Record<string, unknown>;
  status: 'done' | 'failed';
  resultText?: string;
  error?: string;
  durationMs?: number;
}

export type ImportedSegment =
  { kind: 'text'; text: string } | { kind: 'think'; text: string } | { kind: 'tool'; tool: ImportedTool };

export interface ImportedTurn {
  prompt: string;
  segments: ImportedSegment[];
  promptAt?: number;
  answerAt?: number;
  interrupted?: boolean;
  /** The model of this answer, where the source records it per answer. */
  model?: string;
}

export interface ImportedConversation {
  origin: MigrationSourceKind;
  /** With `origin`, the key that keeps a session from being imported twice. */
  originId: string;
  title: string;
  cwd?: string;
  /** All folders of a multi-folder workspace (two or more). */
  roots?: string[];
  model?: string;
  createdAt: number;
  updatedAt: number;
  /** Never empty; every prompt is non-blank. */
  turns: ImportedTurn[];
  clientVersion?: string;
  sourceFile?: string;
  /** Distinct texts of the notes raised while converting. */
  notes?: string[];
}

/** For the converters of JSON-lines session files. */
export interface FileConverterOptions {
  fallbackId: string;
  sourceFile?: string;
  fallbackAt?: number;
  /** The current time, the last fallback for missing times. */
  now?: number;
}

/** A Cursor composer as its database holds it: JSON texts, bubbles in conversation order. */
export interface CursorBundle {
  composer: string;
  bubbles: string[];
}

export interface CursorConverterOptions {
  cwd?: string;
  roots?: string[];
  now?: number;
}

export interface ZcodeRow {
  id: string;
  message_id: string | null;
  time_created: number | null;
  data: string;
}

export interface ZcodeBundle {
  messages: ZcodeRow[];
  parts: ZcodeRow[];
}

export interface ZcodeConverterOptions {
  id: string;
  title?: string | null;
  cwd?: string | null;
  createdAt?: number | null;
  updatedAt?: number | null;
  version?: string | null;
  now?: number;
}
