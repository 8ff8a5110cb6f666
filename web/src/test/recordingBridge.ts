// A stand-in for the native window's message handler: records every call and lets a test answer each
// pending call in any order, answer some commands automatically, and send events. It uses no timers,
// so it works the same under fake timers.

/** A call's argument object as the page sent it. */
export type CommandArgs = Record<string, unknown>;

export interface RecordedCall {
  cmd: string;
  args: CommandArgs;
  settled: boolean;
  /** Answers {"ok": value} and waits until the page has handled it. */
  resolve(value?: unknown): Promise<void>;
  /** Answers {"err": text} and waits until the page has handled it. */
  reject(error: string): Promise<void>;
}

export type Responder = (args: CommandArgs) => { ok: unknown } | { err: string };

export interface RecordingBridge {
  /** Every call in the order it was made. */
  readonly calls: RecordedCall[];
  /** Calls not answered yet, optionally only those of one command. */
  pending(cmd?: string): RecordedCall[];
  /** The oldest unanswered call of this command; throws when there is none. */
  next(cmd: string): RecordedCall;
  /** The commands called so far, in order. */
  commands(): string[];
  /** Answers every future call of cmd at once (pass null to stop). */
  respond(cmd: string, responder: Responder | null): void;
  /** Delivers an event as the native side does. */
  emit(name: string, payload: unknown): Promise<void>;
  /** Removes the fake handler again. */
  uninstall(): void;
}

/** Lets pending promise callbacks run; enough rounds for a chain of awaits. */
export async function flushPromises(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export function installRecordingBridge(): RecordingBridge {
  const calls: RecordedCall[] = [];
  const responders = new Map<string, Responder>();

  const postMessage = (message: string): Promise<string> => {
    const { cmd, args } = JSON.parse(message) as { cmd: string; args: CommandArgs };
    let answer!: (reply: string) => void;
    const reply = new Promise<string>((done) => (answer = done));
    const call: RecordedCall = {
      cmd,
      args,
      settled: false,
      async resolve(value: unknown = null) {
        settle(JSON.stringify({ ok: value }));
        await flushPromises();
      },
      async reject(error: string) {
        settle(JSON.stringify({ err: error }));
        await flushPromises();
      },
    };
    const settle = (text: string) => {
      if (call.settled) throw new Error(`${cmd} was already answered`);
      call.settled = true;
      answer(text);
    };
    calls.push(call);
    const responder = responders.get(cmd);
    if (responder) settle(JSON.stringify(responder(args)));
    return reply;
  };

  window.webkit = { messageHandlers: { velmora: { postMessage } } };

  return {
    calls,
    pending: (cmd) => calls.filter((c) => !c.settled && (cmd === undefined || c.cmd === cmd)),
    next(cmd) {
      const call = calls.find((c) => !c.settled && c.cmd === cmd);
      if (!call) throw new Error(`no pending call of ${cmd}; calls so far: ${calls.map((c) => c.cmd).join(", ")}`);
      return call;
    },
    commands: () => calls.map((c) => c.cmd),
    respond(cmd, responder) {
      if (responder) responders.set(cmd, responder);
      else responders.delete(cmd);
    },
    async emit(name, payload) {
      const emit = window.__velmora_emit;
      if (!emit) throw new Error("the page has not defined __velmora_emit");
      emit(name, payload);
      await flushPromises();
    },
    uninstall() {
      delete window.webkit;
    },
  };
}
