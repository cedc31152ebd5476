/** The questions of ask_user_question, validated and queued for the view. */

export interface ValidatedQuestion {
  question: string;
  options: { label: string; description?: string }[];
  multiSelect: boolean;
}

export function validateQuestions(value: unknown): { questions: ValidatedQuestion[] } | { error: string } {
  let input = value;
  if (typeof input === 'string') {
    try {
      input = JSON.parse(input);
    } catch {
      return { error: 'questions is not valid JSON' };
    }
  }
  if (input && typeof input === 'object' && !Array.isArray(input)) input = [input];
  if (!Array.isArray(input) || input.length === 0) return { error: 'questions needs at least one question' };
  const questions: ValidatedQuestion[] = [];
  for (const item of input) {
    if (!item || typeof item !== 'object' || Array.isArray(item)) return { error: 'every question must be an object' };
    const record = item as Record<string, unknown>;
    const question = typeof record.question === 'string' ? record.question.trim() : '';
    if (!question) return { error: 'every question needs a question text' };
    const options: { label: string; description?: string }[] = [];
    for (const option of Array.isArray(record.options) ? record.options : []) {
      if (typeof option === 'string') {
        if (option.trim()) options.push({ label: option.trim() });
      } else if (option && typeof option === 'object') {
        const o = option as Record<string, unknown>;
        const label = typeof o.label === 'string' ? o.label.trim() : '';
        if (!label) continue;
        options.push(
          o.description === undefined || o.description === null
            ? { label }
            : { label, description: String(o.description) },
        );
      }
    }
    if (options.length < 2) return { error: `"${question}" needs at least two options` };
    questions.push({ question, options, multiSelect: record.multiSelect === true || record.multi_select === true });
  }
  return { questions };
}

export type Answers = Record<string, string | string[]>;

interface QuestionItem {
  id: string;
  questions: ValidatedQuestion[];
  sessionId: string;
  toolId: string;
  claimed: boolean;
  restored: boolean;
  resolve: (answers: Answers | undefined) => void;
}

export class QuestionQueue {
  private items: QuestionItem[] = [];
  private claims = new Map<string, number>();
  private listeners = new Set<() => void>();
  private sequence = 0;

  constructor(private readonly now: () => number = Date.now) {}

  private notify(): void {
    for (const listener of this.listeners) listener();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  ask(
    questions: ValidatedQuestion[],
    signal: AbortSignal | undefined,
    owner: { sessionId: string; toolId: string },
  ): Promise<Answers | undefined> {
    if (signal?.aborted) return Promise.resolve(undefined);
    this.sequence += 1;
    const id = `ask-${this.now()}-${this.sequence}`;
    return new Promise((resolve) => {
      const onAbort = () => {
        this.take(id);
        resolve(undefined);
      };
      signal?.addEventListener('abort', onAbort, { once: true });
      this.items.push({
        id,
        questions,
        ...owner,
        claimed: false,
        restored: false,
        resolve: (answers) => {
          signal?.removeEventListener('abort', onAbort);
          resolve(answers);
        },
      });
      this.notify();
    });
  }

  /** A question re-asked after a restart; answering it continues the interrupted turn. */
  restore(
    questions: ValidatedQuestion[],
    owner: { sessionId: string; toolId: string },
    resolve: (answers: Answers | undefined) => void,
  ): void {
    if (this.items.some((item) => item.toolId === owner.toolId)) return;
    this.sequence += 1;
    this.items.push({
      id: `ask-${this.now()}-${this.sequence}`,
      questions,
      ...owner,
      claimed: false,
      restored: true,
      resolve,
    });
    this.notify();
  }

  /** Drops the restored questions of a session (its turn was continued or discarded another way). */
  dropRestored(sessionId: string): void {
    const before = this.items.length;
    this.items = this.items.filter((item) => !(item.restored && item.sessionId === sessionId));
    if (this.items.length !== before) this.notify();
  }

  private take(id?: string): QuestionItem | undefined {
    const index = id === undefined ? 0 : this.items.findIndex((item) => item.id === id);
    if (index < 0 || index >= this.items.length) return undefined;
    const [item] = this.items.splice(index, 1);
    this.notify();
    return item;
  }

  claim(id: string): () => void {
    this.claims.set(id, (this.claims.get(id) ?? 0) + 1);
    const item = this.items.find((i) => i.id === id);
    if (item) item.claimed = true;
    return () => {
      const count = (this.claims.get(id) ?? 1) - 1;
      this.claims.set(id, count);
      const current = this.items.find((i) => i.id === id);
      if (current) current.claimed = count > 0;
    };
  }

  answer(answers: Answers, id?: string): void {
    this.take(id)?.resolve(answers);
  }

  cancel(id?: string): void {
    this.take(id)?.resolve(undefined);
  }

  snapshot(): Omit<QuestionItem, 'resolve'> | undefined {
    const first = this.items[0];
    if (!first) return undefined;
    const { resolve: _resolve, ...rest } = first;
    return rest;
  }

  pending(): Omit<QuestionItem, 'resolve'>[] {
    return this.items.map(({ resolve: _resolve, ...rest }) => rest);
  }
}
