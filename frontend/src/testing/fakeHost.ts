// A stand-in for the program's page object: records every invoke, answers from per-command
// handlers, and emits events to the page's listeners.
import type { DesktopHost, HostEvent } from '../bridge/host';

type Answer = (args: Record<string, unknown>) => unknown;

export interface Invoke {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeHost implements DesktopHost {
  readonly invokes: Invoke[] = [];
  private answers = new Map<string, Answer>();
  private listeners = new Map<string, ((event: HostEvent) => void)[]>();
  private nextId = 1;

  readonly event = {
    listen: async (name: string, handler: (event: HostEvent) => void) => {
      this.listeners.set(name, [...(this.listeners.get(name) ?? []), handler]);
      return () => this.listeners.set(name, (this.listeners.get(name) ?? []).filter((known) => known !== handler));
    },
  };

  // Answers `cmd` with the result of `answer` (a thrown value rejects the call); a command
  // without an answer fails as the program fails an unknown one.
  answer(cmd: string, answer: Answer): this {
    this.answers.set(cmd, answer);
    return this;
  }

  reply(cmd: string, value: unknown): this {
    return this.answer(cmd, () => value);
  }

  fail(cmd: string, error: unknown): this {
    return this.answer(cmd, () => {
      throw error;
    });
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.invokes.push({ cmd, args: structuredClone(args) });
    const answer = this.answers.get(cmd);
    if (!answer) throw `Command ${cmd} not found`;
    return answer(args);
  }

  emit(name: string, payload: unknown): void {
    for (const handler of this.listeners.get(name) ?? []) handler({ event: name, id: this.nextId++, payload });
  }

  listenerCount(name: string): number {
    return this.listeners.get(name)?.length ?? 0;
  }

  commands(): string[] {
    return this.invokes.map((invoke) => invoke.cmd);
  }

  install(): this {
    window.__WEBSHELL__ = this;
    return this;
  }
}

// Lets pending promise callbacks run (also under fake timers).
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}
