// The page's half of the bridge to the native window.
//
// Calls go through WebKit's script message handler "velmora" as one JSON text {cmd, args}; the reply is
// one JSON text, {"ok": result} or {"err": text}. Events arrive as calls of window.__velmora_emit, which
// this module defines as soon as it loads (the native side holds events back until the page has loaded).
// Each command's arguments and answer, and each event's payload, are declared in generated/bridge.ts,
// which the native side writes from its own declarations (`bash scripts/generate_bridge.sh`).

import type { Commands, Events, UpdateInfo } from "./generated/bridge";

export type CommandName = keyof Commands;
export type EventListener<K extends keyof Events> = (payload: Events[K]) => void;
export type Unlisten = () => void;

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { velmora?: { postMessage?: unknown } } };
    __velmora_emit?: (name: string, payload: unknown) => void;
  }
}

export const BRIDGE_MISSING = "Velmora desktop bridge is not available";
export const MALFORMED_REPLY = "Malformed reply from the desktop bridge";

// The handler object is held for as long as the page lives: WebKit hands out a new wrapper when the
// old one was collected, and a reply on its way to a collected wrapper never arrives.
let heldHandler: MessageHandler | null = null;

function messageHandler(): MessageHandler | null {
  const handler = window.webkit?.messageHandlers?.velmora;
  if (handler && typeof handler.postMessage === "function") {
    heldHandler = handler as MessageHandler;
    return heldHandler;
  }
  return null;
}

/** True when the page runs inside the desktop window, which carries the bridge object. */
export function isInsideShell(): boolean {
  return messageHandler() !== null;
}

/** A failed call. Its message is the failure's text exactly as the page shows it. */
export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BridgeError";
  }
}

/** The text to show for a failure: a failed call's own text, anything else as it prints. */
export function errorText(error: unknown): string {
  return error instanceof BridgeError ? error.message : String(error);
}

/** Whether a failure is the failed call whose text is exactly this. */
export function failedWith(error: unknown, text: string): boolean {
  return error instanceof BridgeError && error.message === text;
}

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function unwrapReply(reply: unknown): unknown {
  if (typeof reply !== "string") throw new BridgeError(MALFORMED_REPLY);
  let envelope: unknown;
  try {
    envelope = JSON.parse(reply);
  } catch {
    throw new BridgeError(MALFORMED_REPLY);
  }
  if (typeof envelope !== "object" || envelope === null || Array.isArray(envelope)) throw new BridgeError(MALFORMED_REPLY);
  if ("err" in envelope) {
    const err = (envelope as { err: unknown }).err;
    throw new BridgeError(typeof err === "string" ? err : JSON.stringify(err));
  }
  if ("ok" in envelope) return (envelope as { ok: unknown }).ok;
  throw new BridgeError(MALFORMED_REPLY);
}

/**
 * Calls a native command (or "plugin:<plugin>|<command>"). Resolves with the command's answer; rejects
 * with a BridgeError carrying the failure's text.
 */
export async function invoke<K extends CommandName>(cmd: K, args: Commands[K]["args"]): Promise<Commands[K]["result"]> {
  const handler = messageHandler();
  if (!handler) throw new BridgeError(BRIDGE_MISSING);
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (error) {
    throw new BridgeError(failureText(error));
  }
  // The native side writes the answer its declaration in generated/bridge.ts names.
  return unwrapReply(reply) as Commands[K]["result"];
}

const listeners = new Map<string, Set<(payload: unknown) => void>>();

/** Registers fn for every event of this name; the returned function removes exactly this registration. */
export function listen<K extends keyof Events>(name: K, fn: EventListener<K>): Unlisten {
  // A wrapper per registration, so registering one function twice gives two independent entries.
  const entry = (payload: unknown) => fn(payload as Events[K]);
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(entry);
  return () => {
    const current = listeners.get(name);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(name);
  };
}

function emit(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  // A listener may remove itself or others while the event is delivered.
  for (const entry of [...set]) {
    try {
      entry(payload);
    } catch (error) {
      console.error(`Listener for ${name} failed:`, error);
    }
  }
}

window.__velmora_emit = emit;

// The shell's plug-ins.

export function openUrl(url: string): Promise<null> {
  return invoke("plugin:opener|open_url", { url });
}

export function revealItemInDir(path: string): Promise<null> {
  return invoke("plugin:opener|reveal_item_in_dir", { path });
}

export function exitApp(code = 0): Promise<null> {
  return invoke("plugin:process|exit", { code });
}

/**
 * A round trip through the window's event loop: when it returns, the window has handed the page
 * the next key it was holding back, if there was one.
 */
export function windowSync(): Promise<null> {
  return invoke("plugin:process|sync", {});
}

export function restartApp(): Promise<null> {
  return invoke("plugin:process|restart", {});
}

/** Null when the manifest offers no newer version; rid is the native side's handle for installing it. */
export function checkForUpdate(): Promise<UpdateInfo | null> {
  return invoke("plugin:updater|check", {});
}

export function downloadAndInstallUpdate(update: UpdateInfo): Promise<null> {
  return invoke("plugin:updater|download_and_install", { rid: update.rid });
}
