// The page's half of the bridge to the native window.
//
// Calls go through WebKit's script message handler "velmora" as one JSON text {cmd, args}; the reply is
// one JSON text, {"ok": result} or {"err": text}. Events arrive as calls of window.__velmora_emit, which
// this module defines as soon as it loads (the native side holds events back until the page has loaded).

export type CommandArgs = Record<string, unknown>;
export type EventListener<T> = (payload: T) => void;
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

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function unwrapReply(reply: unknown): unknown {
  if (typeof reply !== "string") throw MALFORMED_REPLY;
  let envelope: unknown;
  try {
    envelope = JSON.parse(reply);
  } catch {
    throw MALFORMED_REPLY;
  }
  if (typeof envelope !== "object" || envelope === null || Array.isArray(envelope)) throw MALFORMED_REPLY;
  if ("err" in envelope) {
    const err = (envelope as { err: unknown }).err;
    throw typeof err === "string" ? err : JSON.stringify(err);
  }
  if ("ok" in envelope) return (envelope as { ok: unknown }).ok;
  throw MALFORMED_REPLY;
}

/**
 * Calls a native command (or "plugin:<plugin>|<command>"). Resolves with the command's JSON result;
 * rejects with the error text as a plain string, never an Error object.
 */
export async function invoke<T>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const handler = messageHandler();
  if (!handler) throw BRIDGE_MISSING;
  let reply: unknown;
  try {
    reply = await handler.postMessage(JSON.stringify({ cmd, args }));
  } catch (error) {
    throw failureText(error);
  }
  return unwrapReply(reply) as T;
}

const listeners = new Map<string, Set<EventListener<unknown>>>();

/** Registers fn for every event of this name; the returned function removes exactly this registration. */
export function listen<T>(name: string, fn: EventListener<T>): Unlisten {
  // A wrapper per registration, so registering one function twice gives two independent entries.
  const entry: EventListener<unknown> = (payload) => fn(payload as T);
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
  return invoke<null>("plugin:opener|open_url", { url });
}

export function revealItemInDir(path: string): Promise<null> {
  return invoke<null>("plugin:opener|reveal_item_in_dir", { path });
}

export function exitApp(code = 0): Promise<null> {
  return invoke<null>("plugin:process|exit", { code });
}

/**
 * A round trip through the window's event loop: when it returns, the window has handed the page
 * the next key it was holding back, if there was one.
 */
export function windowSync(): Promise<null> {
  return invoke<null>("plugin:process|sync", {});
}

export function restartApp(): Promise<null> {
  return invoke<null>("plugin:process|restart", {});
}

/** An update offered by the release manifest; rid is the native side's handle for installing it. */
export interface AvailableUpdate {
  version: string;
  rid: number;
}

/** Null when the manifest offers no newer version. */
export function checkForUpdate(): Promise<AvailableUpdate | null> {
  return invoke<AvailableUpdate | null>("plugin:updater|check", {});
}

export function downloadAndInstallUpdate(update: AvailableUpdate): Promise<null> {
  return invoke<null>("plugin:updater|download_and_install", { rid: update.rid });
}
