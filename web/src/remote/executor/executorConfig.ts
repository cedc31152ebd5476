/**
 * Which of the executor's configuration documents changed: changes are collected for 300 ms and
 * reported as one list of parts ("settings", "skills", "agents", "gateways").
 */
export type ConfigPart = 'settings' | 'skills' | 'agents' | 'gateways';

export interface ConfigSource {
  part: ConfigPart;
  subscribe(listener: () => void): () => void;
}

export class ExecutorConfig {
  private pending = new Set<ConfigPart>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private offs: (() => void)[] = [];

  constructor(
    private readonly report: (parts: ConfigPart[]) => void,
    private readonly collectMs = 300,
  ) {}

  watch(source: ConfigSource): void {
    this.offs.push(source.subscribe(() => this.changed(source.part)));
  }

  changed(part: ConfigPart): void {
    this.pending.add(part);
    if (part === 'skills') this.pending.add('settings');
    this.timer ??= setTimeout(() => {
      this.timer = undefined;
      const parts = [...this.pending];
      this.pending.clear();
      this.report(parts);
    }, this.collectMs);
  }

  dispose(): void {
    for (const off of this.offs.splice(0)) off();
    if (this.timer) clearTimeout(this.timer);
    this.timer = undefined;
    this.pending.clear();
  }
}
