import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BRIDGE_MISSING,
  BridgeError,
  type CommandName,
  errorText,
  failedWith,
  MALFORMED_REPLY,
  checkForUpdate,
  downloadAndInstallUpdate,
  exitApp,
  invoke,
  isInsideShell,
  listen,
  openUrl,
  restartApp,
  revealItemInDir,
} from "./bridge";
import { installRecordingBridge } from "./test/recordingBridge";

/** What the promise was rejected with; a resolved promise fails the test. */
async function rejection(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    (value) => {
      throw new Error(`resolved with ${JSON.stringify(value)}`);
    },
    (error: unknown) => error,
  );
}

/** Installs a message handler that answers every call with the given reply (or rejection). */
function answerWith(reply: () => Promise<unknown>) {
  const sent: string[] = [];
  window.webkit = {
    messageHandlers: {
      velmora: {
        postMessage: (message: string) => {
          sent.push(message);
          return reply();
        },
      },
    },
  };
  return sent;
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it("sends one JSON text with the command and its arguments", async () => {
    const sent = answerWith(async () => '{"ok":null}');
    await invoke("get_directory_entries", { dirPath: "/tmp/ü" });
    await invoke("get_cli_args", {});
    expect(sent.map((m) => JSON.parse(m))).toEqual([
      { cmd: "get_directory_entries", args: { dirPath: "/tmp/ü" } },
      { cmd: "get_cli_args", args: {} },
    ]);
  });

  it.each([
    ['{"ok":{"entries":[],"has_parent":true}}', { entries: [], has_parent: true }],
    ['{"ok":null}', null],
    ['{"ok":"text"}', "text"],
    ['{"ok":[1,2]}', [1, 2]],
  ])("resolves %s with the ok value", async (reply, expected) => {
    answerWith(async () => reply);
    await expect(invoke("get_cli_args", {})).resolves.toEqual(expected);
  });

  // Every rejection carries the text the page shows after its Japanese lead text, unchanged.
  it.each([
    ["an err envelope", async () => '{"err":"Directory does not exist or is not a folder"}', "Directory does not exist or is not a folder"],
    ["an err envelope with a non-text value", async () => '{"err":{"code":1}}', '{"code":1}'],
    ["a reply that is no JSON", async () => "not json", MALFORMED_REPLY],
    ["a reply that is no text", async () => ({ ok: 1 }), MALFORMED_REPLY],
    ["an envelope with neither key", async () => '{"result":1}', MALFORMED_REPLY],
    ["a JSON array", async () => "[1]", MALFORMED_REPLY],
    ["a handler that rejects with an Error", () => Promise.reject(new Error("handler gone")), "handler gone"],
    ["a handler that rejects with a text", () => Promise.reject("refused"), "refused"],
  ])("rejects with a BridgeError carrying the text for %s", async (_name, reply, expected) => {
    answerWith(reply);
    const error = await rejection(invoke("get_cli_args", {}));
    expect(error).toBeInstanceOf(BridgeError);
    expect(errorText(error)).toBe(expected);
  });

  it("rejects with a BridgeError outside the desktop shell", async () => {
    expect(isInsideShell()).toBe(false);
    const error = await rejection(invoke("get_cli_args", {}));
    expect(error).toBeInstanceOf(BridgeError);
    expect(errorText(error)).toBe(BRIDGE_MISSING);
  });

  it.each([
    ["no webkit object", undefined],
    ["no message handlers", {}],
    ["another handler only", { messageHandlers: { other: { postMessage: () => undefined } } }],
    ["a handler without postMessage", { messageHandlers: { velmora: {} } }],
    ["a postMessage that is no function", { messageHandlers: { velmora: { postMessage: "x" } } }],
  ])("does not count as inside the shell with %s", (_name, webkit) => {
    window.webkit = webkit as Window["webkit"];
    expect(isInsideShell()).toBe(false);
  });

  it("answers calls in the order the native side finishes them", async () => {
    const bridge = installRecordingBridge();
    const first = invoke("search_content_entries", { rootDir: "/w", query: "a" });
    const second = invoke("search_content_entries", { rootDir: "/w", query: "b" });
    const [a, b] = bridge.pending("search_content_entries");
    await b!.resolve([]);
    await expect(second).resolves.toEqual([]);
    await a!.reject("first failed");
    expect(errorText(await rejection(first))).toBe("first failed");
  });
});

describe("events", () => {
  it("delivers the payload to every listener of the name and stops after unlisten", () => {
    const got: string[] = [];
    const offA = listen("open-file-event", (p) => got.push(`a:${p}`));
    const offB = listen("open-file-event", (p) => got.push(`b:${p}`));
    const offOther = listen("file-changed-externally", (p) => got.push(`other:${p}`));
    window.__velmora_emit!("open-file-event", "/x.md");
    offA();
    window.__velmora_emit!("open-file-event", "/y.md");
    offB();
    offOther();
    window.__velmora_emit!("open-file-event", "/z.md");
    expect(got).toEqual(["a:/x.md", "b:/x.md", "b:/y.md"]);
  });

  it("keeps two registrations of one function apart", () => {
    const fn = vi.fn();
    const off1 = listen("menu-save-file", fn);
    const off2 = listen("menu-save-file", fn);
    window.__velmora_emit!("menu-save-file", null);
    off1();
    window.__velmora_emit!("menu-save-file", null);
    off2();
    off2();
    window.__velmora_emit!("menu-save-file", null);
    expect(fn).toHaveBeenCalledTimes(3);
  });

  it("goes on delivering when a listener throws or removes another", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const got: string[] = [];
    let offC: () => void = () => undefined;
    const offs = [
      listen("menu-open-file", () => {
        throw new Error("boom");
      }),
      listen("menu-open-file", () => {
        got.push("b");
        offC();
      }),
    ];
    offC = listen("menu-open-file", () => got.push("c"));
    window.__velmora_emit!("menu-open-file", null);
    window.__velmora_emit!("menu-open-file", null);
    offs.forEach((off) => off());
    expect(got).toEqual(["b", "c", "b"]);
    expect(console.error).toHaveBeenCalledTimes(2);
  });

  it("ignores events nobody listens to", () => {
    expect(() => window.__velmora_emit!("menu-open-folder", null)).not.toThrow();
  });
});

describe("plug-in calls", () => {
  it.each<[string, () => Promise<unknown>, CommandName, object]>([
    ["open_url", () => openUrl("https://example.com/a?b=1"), "plugin:opener|open_url", { url: "https://example.com/a?b=1" }],
    ["reveal_item_in_dir", () => revealItemInDir("/w/a.md"), "plugin:opener|reveal_item_in_dir", { path: "/w/a.md" }],
    ["exit", () => exitApp(), "plugin:process|exit", { code: 0 }],
    ["restart", () => restartApp(), "plugin:process|restart", {}],
    ["check", () => checkForUpdate(), "plugin:updater|check", {}],
    [
      "download_and_install",
      () => downloadAndInstallUpdate({ rid: 7, currentVersion: "0.1.5", version: "0.1.6", date: null, body: null }),
      "plugin:updater|download_and_install",
      { rid: 7 },
    ],
  ])("%s sends its command and arguments", async (_name, call, cmd, args) => {
    const bridge = installRecordingBridge();
    const done = call();
    const recorded = bridge.next(cmd);
    expect(recorded.args).toEqual(args);
    await recorded.resolve(null);
    await expect(done).resolves.toBeNull();
  });

  it("check passes the offered update on", async () => {
    const bridge = installRecordingBridge();
    const offer = { rid: 3, currentVersion: "0.1.5", version: "0.1.6", date: "2026-01-02T03:04:05Z", body: "notes" };
    bridge.respond("plugin:updater|check", () => ({ ok: offer }));
    await expect(checkForUpdate()).resolves.toEqual(offer);
  });
});

describe("failures", () => {
  it.each([
    ["a failed call", new BridgeError("File exists (os error 17)"), "File exists (os error 17)"],
    ["a failed call with an empty text", new BridgeError(""), ""],
    ["a page error", new TypeError("x is undefined"), "TypeError: x is undefined"],
    ["a thrown text", "plain", "plain"],
  ])("%s shows as it did when failures were texts", (_name, error, shown) => {
    expect(errorText(error)).toBe(shown);
  });

  it("tells the failed call of one text from everything else", () => {
    const text = "The file changed on disk since it was read; nothing was written";
    expect(failedWith(new BridgeError(text), text)).toBe(true);
    expect(failedWith(new BridgeError(`${text}.`), text)).toBe(false);
    expect(failedWith(text, text)).toBe(false);
    expect(failedWith(new Error(text), text)).toBe(false);
  });
});
