import { type ShellBody } from '../src/core/shell/internals';
import { deliverEvent, installInternals } from '../src/core/shell/testing/internals';

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
  bytes?: Uint8Array;
  headers?: Record<string, string>;
}

export type FakeHandler = (args: Record<string, unknown>, call: RecordedCall) => unknown;

/** A fake application shell: installs the internals object with an in-memory transport. */
export class FakeShell {
  readonly calls: RecordedCall[] = [];
  private readonly handlers = new Map<string, FakeHandler>();

  constructor() {
    installInternals('test-key', 'main', (command, body) => this.handle(command, body));
  }

  on(command: string, handler: FakeHandler): this {
    this.handlers.set(command, handler);
    return this;
  }

  callsOf(command: string): RecordedCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  emit(event: string, payload: unknown): void {
    deliverEvent(event, payload);
  }

  private async handle(command: string, body: ShellBody): Promise<unknown> {
    const call: RecordedCall =
      body.kind === 'json'
        ? { command, args: (body.args ?? {}) as Record<string, unknown> }
        : { command, args: {}, bytes: body.bytes };
    if (body.headers) call.headers = body.headers;
    this.calls.push(call);
    const handler = this.handlers.get(command);
    if (!handler) throw `NOT_FOUND: unknown command ${command}`;
    return handler(call.args, call);
  }
}
