import { invoke } from '../invoke';

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number | null;
}

/** A database opened through the shell's SQL plugin. */
export class SqlDatabase {
  constructor(readonly path: string) {}

  static async load(db: string): Promise<SqlDatabase> {
    const path = await invoke<string>('plugin:sql|load', { db });
    return new SqlDatabase(path);
  }

  async execute(query: string, values: unknown[] = []): Promise<QueryResult> {
    const answer = await invoke<[number, number | null] | QueryResult>('plugin:sql|execute', {
      db: this.path,
      query,
      values,
    });
    if (Array.isArray(answer)) return { rowsAffected: answer[0], lastInsertId: answer[1] ?? null };
    return answer;
  }

  select<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T[]> {
    return invoke('plugin:sql|select', { db: this.path, query, values });
  }

  close(db?: string): Promise<boolean> {
    return invoke('plugin:sql|close', { db: db ?? this.path });
  }
}
