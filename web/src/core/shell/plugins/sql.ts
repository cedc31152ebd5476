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

  execute(query: string, values: unknown[] = []): Promise<QueryResult> {
    return invoke('plugin:sql|execute', { db: this.path, query, values });
  }

  select<T = Record<string, unknown>>(query: string, values: unknown[] = []): Promise<T[]> {
    return invoke('plugin:sql|select', { db: this.path, query, values });
  }

  close(db?: string): Promise<boolean> {
    return invoke('plugin:sql|close', { db: db ?? this.path });
  }
}
