// A stand-in for the native window's message handler: records every call and lets a test answer each
// pending call in any order, answer some commands automatically, and send events. It uses no timers,
// so it works the same under fake timers. Commands, answers and events are typed by the generated
// bridge, so a test answers with what the native side would send.

import type { CommandName } from "../bridge";
import type { Commands, Events } from "../generated/bridge";

/** A command's answer; one that may be null may be left out. */
type AnswerOf<K extends CommandName> = null extends Commands[K]["result"]
  ? [value?: Commands[K]["result"]]
  : [value: Commands[K]["result"]];

export interface RecordedCall<K extends CommandName = CommandName> {
  cmd: K;
  args: Commands[K]["args"];
  settled: boolean;
  /** Answers {"ok": value} (null when left out) and waits until the page has handled it. */
  resolve(...value: AnswerOf<K>): Promise<void>;
  /** Answers {"err": text} and waits until the page has handled it. */
  reject(error: string): Promise<void>;
}

export type Responder<K extends CommandName = CommandName> = (args: Commands[K]["args"]) => { ok: Commands[K]["result"] } | { err: string };

export interface RecordingBridge {
  /** Every call in the order it was made. */
  readonly calls: RecordedCall[];
  /** Calls not answered yet, optionally only those of one command. */
  pending<K extends CommandName>(cmd?: K): RecordedCall<K>[];
  /** The oldest unanswered call of this command; throws when there is none. */
  next<K extends CommandName>(cmd: K): RecordedCall<K>;
  /** The commands called so far, in order. */
  commands(): string[];
  /** Answers every future call of cmd at once (pass null to stop). */
  respond<K extends CommandName>(cmd: K, responder: Responder<K> | null): void;
  /** Delivers an event as the native side does. */
  emit<K extends keyof Events>(name: K, payload: Events[K]): Promise<void>;
  /** Removes the fake handler again. */
  uninstall(): void;
}

/** Lets pending promise callbacks run; enough rounds for a chain of awaits. */
export async function flushPromises(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

export function installRecordingBridge(): RecordingBridge {
  const calls: RecordedCall[] = [];
  const responders = new Map<string, (args: unknown) => { ok: unknown } | { err: string }>();
  const isCall = <K extends CommandName>(call: RecordedCall, cmd: K): call is RecordedCall<K> => call.cmd === cmd;

  const postMessage = (message: string): Promise<string> => {
    // The page's invoke sends each command with its declared arguments.
    const { cmd, args } = JSON.parse(message) as { cmd: CommandName; args: Commands[CommandName]["args"] };
    let answer!: (reply: string) => void;
    const reply = new Promise<string>((done) => (answer = done));
    const call: RecordedCall = {
      cmd,
      args,
      settled: false,
      async resolve(...value: unknown[]) {
        settle(JSON.stringify({ ok: value[0] ?? null }));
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
    pending: <K extends CommandName>(cmd?: K) =>
      calls.filter((c): c is RecordedCall<K> => !c.settled && (cmd === undefined || c.cmd === cmd)),
    next<K extends CommandName>(cmd: K) {
      const call = calls.find((c): c is RecordedCall<K> => !c.settled && isCall(c, cmd));
      if (!call) throw new Error(`no pending call of ${cmd}; calls so far: ${calls.map((c) => c.cmd).join(", ")}`);
      return call;
    },
    commands: () => calls.map((c) => c.cmd),
    respond<K extends CommandName>(cmd: K, responder: Responder<K> | null) {
      if (responder) responders.set(cmd, (args) => responder(args as Commands[K]["args"]));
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
