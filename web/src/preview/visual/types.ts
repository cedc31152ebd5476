// The visual page model: one structured page per request, updated call by call.

export type VisualTone = 'ok' | 'warn' | 'bad' | 'info' | 'focus' | 'muted';
export type VisualStatus = 'working' | 'done' | 'blocked' | 'decide';
export type StepState = 'todo' | 'doing' | 'done' | 'blocked' | 'error';
export type SectionKind = 'figure' | 'section' | 'next' | 'note';

export interface VisualSection {
  id: string;
  kind?: Exclude<SectionKind, 'section'>;
  heading?: string;
  html: string;
}

export interface VisualFact {
  value: string;
  label: string;
  tone?: VisualTone;
}

export interface VisualStep {
  id: string;
  title: string;
  state: StepState;
  result?: string;
  detail?: string;
}

export interface VisualPage {
  schema?: 2;
  head: string;
  sections: VisualSection[];
  bare?: boolean;
  lede?: string;
  status?: VisualStatus;
  facts?: VisualFact[];
  progress?: VisualStep[];
  ledeStale?: number;
}

export type SectionOp =
  | { remove: true; id: string }
  | {
      put: true;
      id: string;
      html?: string;
      sectionKind?: SectionKind;
      heading?: string;
      before?: string;
      autoId?: boolean;
    };

export type StepOp =
  | { stepRemove: true; id: string }
  | { step: true; id: string; title?: string; state?: StepState; result?: string; detail?: string; before?: string };

export interface VisualUpdate {
  ops: SectionOp[];
  steps: StepOp[];
  restart: boolean;
  bare: boolean;
  lede?: string;
  status?: VisualStatus;
  facts?: VisualFact[];
  head?: string;
}

export const TONES: readonly VisualTone[] = ['ok', 'warn', 'bad', 'info', 'focus', 'muted'];
export const STATUSES: readonly VisualStatus[] = ['working', 'done', 'blocked', 'decide'];
export const STEP_STATES: readonly StepState[] = ['todo', 'doing', 'done', 'blocked', 'error'];
export const SECTION_KINDS: readonly SectionKind[] = ['figure', 'section', 'next', 'note'];
