import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "./bridge";
import { App } from "./App";
import { installRecordingBridge, type RecordingBridge } from "./test/recordingBridge";
import { keyDown, renderPage, unmountAll } from "./test/renderPage";

const TOKEN = "0123456789abcdef".repeat(3);
const STORE_DOWN = "Secret Service is not available (no daemon on the session bus)";

let bridge: RecordingBridge | null = null;

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});

afterEach(async () => {
  await unmountAll();
  bridge?.uninstall();
  bridge = null;
  vi.useRealTimers();
});

/** Inside the shell the page also reads its start-up argument once; here there is none. */
function shell(): RecordingBridge {
  bridge = installRecordingBridge();
  bridge.respond("get_cli_args", () => ({ ok: null }));
  return bridge;
}

/** Answers read_secret from a fixed credential store. */
function credentialStore(b: RecordingBridge, stored: Record<string, string | null>) {
  b.respond("read_secret", (args) => ({ ok: stored[args.name as string] ?? null }));
  b.respond("write_secret", () => ({ ok: null }));
}

const toastText = (page: { container: HTMLElement }) => page.container.querySelector(".toast-notification.visible")?.textContent ?? null;

describe("secrets at start", () => {
  it("moves secrets found in local storage to the credential store and removes them only after the write", async () => {
    const b = shell();
    localStorage.setItem("geminiApiKey", "AIza-legacy");
    localStorage.setItem("remotePin", TOKEN);
    const page = await renderPage(<App />);

    expect(b.pending().map((c) => [c.cmd, c.args])).toEqual([
      ["write_secret", { name: "geminiApiKey", value: "AIza-legacy" }],
      ["write_secret", { name: "remotePin", value: TOKEN }],
    ]);
    expect(localStorage.getItem("geminiApiKey")).toBe("AIza-legacy");
    expect(localStorage.getItem("remotePin")).toBe(TOKEN);

    await page.step(() => b.pending()[1]!.resolve(null));
    expect(localStorage.getItem("remotePin")).toBeNull();
    expect(localStorage.getItem("geminiApiKey")).toBe("AIza-legacy");

    await page.step(() => b.pending()[0]!.resolve(null));
    expect(localStorage.getItem("geminiApiKey")).toBeNull();
    // The migrated token is long enough: it is neither read back nor replaced.
    expect(b.commands()).toEqual(["write_secret", "write_secret", "get_cli_args"]);
    expect(toastText(page)).toBeNull();
  });

  it("keeps a secret in local storage when the credential store refuses it, and says so", async () => {
    const b = shell();
    localStorage.setItem("geminiApiKey", "AIza-legacy");
    b.respond("read_secret", () => ({ ok: TOKEN }));
    const page = await renderPage(<App />);
    await page.step(() => b.next("write_secret").reject(STORE_DOWN));
    expect(localStorage.getItem("geminiApiKey")).toBe("AIza-legacy");
    expect(toastText(page)).toBe("資格情報ストアを利用できません: " + STORE_DOWN);
  });

  it("drops an empty entry in local storage and reads the credential store instead", async () => {
    const b = shell();
    localStorage.setItem("geminiApiKey", "");
    credentialStore(b, { geminiApiKey: "AIza-stored", remotePin: TOKEN });
    await renderPage(<App />);
    expect(localStorage.getItem("geminiApiKey")).toBeNull();
    expect(b.commands()).toEqual(["read_secret", "read_secret", "get_cli_args"]);
  });

  it("shows a failing credential store and stores nothing anywhere", async () => {
    const b = shell();
    b.respond("read_secret", () => ({ err: STORE_DOWN }));
    const page = await renderPage(<App />);
    expect(toastText(page)).toBe("資格情報ストアを利用できません: " + STORE_DOWN);
    expect(localStorage.getItem("geminiApiKey")).toBeNull();
    expect(localStorage.getItem("remotePin")).toBeNull();
    // The paired devices' token may still be in the store: a new one must not overwrite it.
    expect(b.commands()).toEqual(["read_secret", "read_secret", "get_cli_args"]);
  });

  it.each([
    ["no token", null],
    ["an empty token", ""],
    ["a token of 23 characters", "a".repeat(23)],
  ])("replaces %s with 48 random hex digits, stored only once remote access is turned on", async (_name, stored) => {
    const b = shell();
    credentialStore(b, { remotePin: stored });
    const page = await renderPage(<App />);
    // Nothing is written at start: on a desktop without a keyring that would ask to create one.
    expect(b.commands()).not.toContain("write_secret");
    await page.step(() => page.byTitle("翻訳読み支援設定").click());
    const remoteSwitch = [...page.container.querySelectorAll("label.settings-check")].find(
      (l) => l.textContent === "リモート接続サーバーを有効にする",
    )!;
    await page.step(() => remoteSwitch.querySelector("input")!.click());
    const token = b.next("start_remote_server").args.pin as string;
    expect(token).toMatch(/^[0-9a-f]{48}$/);
    expect(b.calls.filter((c) => c.cmd === "write_secret").map((c) => c.args)).toEqual([{ name: "remotePin", value: token }]);
    expect(localStorage.getItem("remotePin")).toBeNull();
    // Turned off and on again, the token is not written twice.
    await page.step(() => remoteSwitch.querySelector("input")!.click());
    await page.step(() => remoteSwitch.querySelector("input")!.click());
    expect(b.calls.filter((c) => c.cmd === "write_secret")).toHaveLength(1);
  });

  it("stores a new token when remote access was left on, as the server starts with it", async () => {
    const b = shell();
    localStorage.setItem("remoteEnabled", "true");
    credentialStore(b, { remotePin: null });
    await renderPage(<App />);
    const token = b.next("start_remote_server").args.pin;
    expect(b.calls.filter((c) => c.cmd === "write_secret").map((c) => c.args)).toEqual([{ name: "remotePin", value: token }]);
  });

  it("keeps a stored token of 24 characters", async () => {
    const b = shell();
    credentialStore(b, { remotePin: "x".repeat(24) });
    await renderPage(<App />);
    expect(b.commands()).not.toContain("write_secret");
  });
});

describe("remote server at start and end", () => {
  function enableRemote(extra: Record<string, string> = {}) {
    localStorage.setItem("remoteEnabled", "true");
    localStorage.setItem("remotePort", "9000");
    localStorage.setItem("remoteAllowAllFiles", "true");
    for (const [k, v] of Object.entries(extra)) localStorage.setItem(k, v);
  }

  it("starts with the stored port and token once the secrets are read, and stops when the page goes away", async () => {
    const b = shell();
    enableRemote();
    const page = await renderPage(<App />);
    expect(b.commands()).toEqual(["read_secret", "read_secret", "get_cli_args"]);
    await page.step(() => b.next("read_secret").resolve("AIza"));
    expect(b.commands()).not.toContain("start_remote_server");
    await page.step(() => b.next("read_secret").resolve(TOKEN));

    expect(b.next("start_remote_server").args).toEqual({
      port: 9000,
      pin: TOKEN,
      workspace: "",
      allowAllFiles: true,
      bindLan: false,
    });
    await page.step(() => b.next("start_remote_server").resolve(["127.0.0.1"]));
    // A running server is told the (still empty) workspace.
    expect(b.next("update_remote_workspace").args).toEqual({ workspace: "", allowAllFiles: true });

    await page.unmount();
    expect(b.commands().at(-1)).toBe("stop_remote_server");
  });

  it("shows a failed start with its error", async () => {
    const b = shell();
    enableRemote({ remoteLanAccess: "true" });
    credentialStore(b, { remotePin: TOKEN });
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    const page = await renderPage(<App />);
    await page.step(() => b.next("start_remote_server").reject("Address already in use (os error 98)"));
    expect(toastText(page)).toBe("サーバー起動失敗: Address already in use (os error 98)");
    expect(console.error).toHaveBeenCalledWith("Failed to start remote server:", new BridgeError("Address already in use (os error 98)"));
    expect(b.commands()).not.toContain("update_remote_workspace");
  });

  it("starts nothing while the switch is off, and ignores a failing stop at the end", async () => {
    const b = shell();
    credentialStore(b, { remotePin: TOKEN });
    b.respond("stop_remote_server", () => ({ err: "gone" }));
    const page = await renderPage(<App />);
    await page.unmount();
    expect(b.commands()).toEqual(["read_secret", "read_secret", "get_cli_args", "stop_remote_server"]);
  });

  it("outside the desktop shell neither starts nor stops the server", async () => {
    enableRemote();
    const page = await renderPage(<App />);
    expect(toastText(page)).toBe("資格情報ストアを利用できません: Velmora desktop bridge is not available");
    expect(localStorage.getItem("remotePin")).toBeNull();
    // A bridge that turns up later changes nothing: the page decided at start.
    const b = shell();
    await page.unmount();
    expect(b.commands()).toEqual([]);
  });
});

describe("stored settings at start", () => {
  it("writes back the normalised lists, bilingual mode and engine, and applies the stored theme", async () => {
    localStorage.setItem("markedPaths", '["/w/a.md", 1, null, "/w/b.md"]');
    localStorage.setItem("workBoardPaths", "not json");
    localStorage.setItem("translationEngine", "mock");
    localStorage.setItem("theme", "solarized");
    await renderPage(<App />);
    expect(localStorage.getItem("markedPaths")).toBe('["/w/a.md","/w/b.md"]');
    expect(localStorage.getItem("workBoardPaths")).toBe("[]");
    expect(localStorage.getItem("seenModifiedByPath")).toBe("{}");
    expect(localStorage.getItem("translationEngine")).toBe("sequoia");
    expect(localStorage.getItem("bilingualMode")).toBe("false");
    expect(localStorage.getItem("autoSave")).toBeNull();
    expect(document.documentElement.getAttribute("data-theme")).toBe("solarized");
  });

  it("toggles the theme and stores it", async () => {
    const page = await renderPage(<App />);
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    await page.step(() => page.byTitle("テーマ切り替え").click());
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem("theme")).toBe("dark");
    await page.step(() => page.byTitle("テーマ切り替え").click());
    expect(localStorage.getItem("theme")).toBe("light");
  });

  it("marks the settings button while bilingual mode is on", async () => {
    localStorage.setItem("bilingualMode", "true");
    const page = await renderPage(<App />);
    expect(page.byTitle("翻訳読み支援設定").classList.contains("active")).toBe(true);
  });
});

describe("frame", () => {
  it("shows the sidebar's footer and the empty state", async () => {
    const page = await renderPage(<App />);
    const c = page.container;
    expect(c.querySelector(".sidebar-footer")?.textContent).toContain("Velmora v0.1.5");
    expect(page.byTitle("Sparkleアップデートを確認")).toBeTruthy();
    expect(c.querySelector(".toolbar")?.textContent).toBe("ドキュメント未選択");
    expect(c.querySelector(".empty-state-title")?.textContent).toBe("Velmora");
    expect(c.querySelector(".loading-overlay")).toBeNull();
  });

  it("opens and closes the sidebar with its buttons and Mod+backslash", async () => {
    Object.defineProperty(navigator, "platform", { value: "Linux x86_64", configurable: true });
    const page = await renderPage(<App />);
    const sidebar = () => page.container.querySelector("aside")!;
    await page.step(() => page.byTitle("サイドバーを閉じる (Ctrl+\\)").click());
    expect(sidebar().className).toBe("sidebar closed");
    expect(page.container.querySelector(".sidebar-resizer")).toBeNull();
    expect(page.container.querySelector(".toolbar")!.classList.contains("sidebar-closed")).toBe(true);
    await page.step(() => page.byTitle("サイドバーを開く (Ctrl+\\)").click());
    expect(sidebar().className).toBe("sidebar");

    let event: KeyboardEvent | null = null;
    await page.step(() => (event = keyDown({ key: "\\", metaKey: true })));
    expect(sidebar().className).toBe("sidebar");
    expect(event!.defaultPrevented).toBe(false);
    await page.step(() => (event = keyDown({ key: "\\", ctrlKey: true })));
    expect(sidebar().className).toBe("sidebar closed");
    expect(event!.defaultPrevented).toBe(true);
  });

  it("keeps the dragged sidebar width between 180 and 450 px", async () => {
    const page = await renderPage(<App />);
    const sidebar = () => page.container.querySelector<HTMLElement>("aside")!;
    const resizer = page.container.querySelector<HTMLElement>(".sidebar-resizer")!;
    expect(sidebar().style.width).toBe("240px");
    await page.step(() => resizer.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, clientX: 240 })));
    expect(document.body.style.cursor).toBe("col-resize");
    await page.step(() => window.dispatchEvent(new MouseEvent("mousemove", { clientX: 300 })));
    expect(sidebar().style.width).toBe("300px");
    await page.step(() => window.dispatchEvent(new MouseEvent("mousemove", { clientX: 900 })));
    expect(sidebar().style.width).toBe("450px");
    await page.step(() => window.dispatchEvent(new MouseEvent("mousemove", { clientX: 0 })));
    expect(sidebar().style.width).toBe("180px");
    await page.step(() => window.dispatchEvent(new MouseEvent("mouseup", {})));
    expect(document.body.style.cursor).toBe("default");
    await page.step(() => window.dispatchEvent(new MouseEvent("mousemove", { clientX: 400 })));
    expect(sidebar().style.width).toBe("180px");
  });

  it("answers F10 without a document with a toast, and stops listening when the page goes away", async () => {
    const page = await renderPage(<App />);
    let event: KeyboardEvent | null = null;
    await page.step(() => (event = keyDown({ key: "F10" })));
    expect(event!.defaultPrevented).toBe(true);
    expect(toastText(page)).toBe("ファイルを開いてから集中モードを起動してください");
    await page.unmount();
    expect(keyDown({ key: "F10" }).defaultPrevented).toBe(false);
  });
});
