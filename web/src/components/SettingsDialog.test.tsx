import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BridgeError } from "../bridge";
import { App } from "../App";
import { pressKey, typeText, withText } from "../test/dom";
import { openRoot, setUpPage, toastText } from "../test/pageFixture";
import type { RecordingBridge } from "../test/recordingBridge";
import { renderPage, unmountAll, type RenderedPage } from "../test/renderPage";

// jsdom draws no canvas: the encoder stands in, and the image names the text it encodes.
vi.mock("qrcode", () => ({ toDataURL: vi.fn(async (text: string) => `data:image/png;qr,${text}`) }));

const TOKEN = "0123456789abcdef".repeat(3);
const PORT_TAKEN = "Failed to bind to port 8765: Address already in use (os error 98)";
let bridge: RecordingBridge;

beforeEach(() => {
  bridge = setUpPage().bridge;
  bridge.respond("get_cli_args", () => ({ ok: null }));
  bridge.respond("write_secret", () => ({ ok: null }));
  bridge.respond("update_remote_workspace", () => ({ ok: null }));
  bridge.respond("stop_remote_server", () => ({ ok: null }));
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
});

const dialog = (page: RenderedPage) => page.container.querySelector<HTMLElement>(".settings-modal");
const check = (page: RenderedPage, label: string) => withText(dialog(page)!, "label.settings-check", label)[0]!.querySelector("input")!;
const toggle = (page: RenderedPage, label: string) => page.step(() => check(page, label).click());
const button = (page: RenderedPage, label: string) => withText<HTMLButtonElement>(dialog(page)!, "button", label)[0];
const pill = (page: RenderedPage) => dialog(page)!.querySelector(".remote-status-pill")!.textContent;
const token = (page: RenderedPage) => dialog(page)!.querySelector(".remote-token")!.textContent;
const portField = (page: RenderedPage) => dialog(page)!.querySelector<HTMLInputElement>(".settings-port-input")!;
const addressRows = (page: RenderedPage) => [...dialog(page)!.querySelectorAll(".remote-address")].map((row) => row.textContent);
const qrImage = (page: RenderedPage) => dialog(page)!.querySelector<HTMLImageElement>("img[alt='Pairing QR Code']")?.src ?? null;
const starts = () => bridge.calls.filter((c) => c.cmd === "start_remote_server");

async function openSettings(root = true): Promise<RenderedPage> {
  const page = root ? await openRoot(bridge) : await renderPage(<App />);
  await page.step(() => page.byTitle("翻訳読み支援設定").click());
  return page;
}

/** Switches remote access on and answers the start with these addresses. */
async function running(page: RenderedPage, ips = ["127.0.0.1"]) {
  await toggle(page, "リモート接続サーバーを有効にする");
  await page.step(() => bridge.next("start_remote_server").resolve(ips));
}

describe("remote access switch", () => {
  it("starts with the root folder, shows the local address for pairing, and stops when switched off", async () => {
    const page = await openSettings();
    expect(pill(page)).toBe("停止中");
    await toggle(page, "リモート接続サーバーを有効にする");
    expect(bridge.next("start_remote_server").args).toEqual({
      port: 8765,
      pin: TOKEN,
      workspace: "/w",
      allowAllFiles: false,
      bindLan: false,
    });
    expect(localStorage.getItem("remoteEnabled")).toBe("true");
    await page.step(() => bridge.next("start_remote_server").resolve(["127.0.0.1"]));
    expect(pill(page)).toBe("起動中");
    expect(addressRows(page)).toEqual(["127.0.0.1:8765QR"]);
    expect(dialog(page)!.textContent).toContain("公開範囲: このMacのみ / 現在のルートフォルダ");
    expect(dialog(page)!.textContent).toContain("iPhone連携を使う場合は「LAN/Tailscaleに公開する」をONにして再起動してください。");
    expect(qrImage(page)).toBeNull();
    expect(bridge.calls.filter((c) => c.cmd === "update_remote_workspace").at(-1)!.args).toEqual({ workspace: "/w", allowAllFiles: false });

    await toggle(page, "リモート接続サーバーを有効にする");
    expect(bridge.commands().at(-1)).toBe("stop_remote_server");
    expect(pill(page)).toBe("停止中");
    expect(dialog(page)!.querySelector(".settings-remote-box")).toBeNull();
    expect(localStorage.getItem("remoteEnabled")).toBe("false");
  });

  it.each([
    ["switching on", false],
    ["a restart of a running server", true],
  ])("a failed start by %s shows the error with the switch off, never running", async (_name, wasRunning) => {
    const page = await openSettings();
    if (wasRunning) {
      await running(page);
      await page.step(() => button(page, "サーバー再起動して適用")!.click());
    } else {
      await toggle(page, "リモート接続サーバーを有効にする");
    }
    await page.step(() => bridge.next("start_remote_server").reject(PORT_TAKEN));
    expect(toastText(page)).toBe("サーバー起動失敗: " + PORT_TAKEN);
    expect(console.error).toHaveBeenCalledWith("Failed to start remote server:", new BridgeError(PORT_TAKEN));
    expect(pill(page)).toBe("エラー");
    expect(check(page, "リモート接続サーバーを有効にする").checked).toBe(false);
    expect(localStorage.getItem("remoteEnabled")).toBe("false");
    expect(dialog(page)!.textContent).not.toContain("起動中");

    // Switching on again retries.
    await running(page);
    expect(pill(page)).toBe("起動中");
  });

  it("a failed start when the page starts leaves the switch off too", async () => {
    localStorage.setItem("remoteEnabled", "true");
    const page = await openSettings(false);
    await page.step(() => bridge.next("start_remote_server").reject(PORT_TAKEN));
    expect(pill(page)).toBe("エラー");
    expect(check(page, "リモート接続サーバーを有効にする").checked).toBe(false);
    expect(localStorage.getItem("remoteEnabled")).toBe("false");
  });

  it("counts only the latest start's answer", async () => {
    const page = await openSettings();
    await toggle(page, "リモート接続サーバーを有効にする");
    await toggle(page, "リモート接続サーバーを有効にする");
    await toggle(page, "リモート接続サーバーを有効にする");
    const [first, second] = bridge.pending("start_remote_server");
    await page.step(() => second!.resolve(["127.0.0.1"]));
    await page.step(() => first!.reject(PORT_TAKEN));
    expect(pill(page)).toBe("起動中");
    expect(check(page, "リモート接続サーバーを有効にする").checked).toBe(true);
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe("changes while the server runs", () => {
  it("restarts at once with a new token, and the old token is no longer the server's", async () => {
    const page = await openSettings();
    await running(page);
    await page.step(() => button(page, "再生成")!.click());
    const fresh = token(page)!;
    expect(fresh).toMatch(/^[0-9a-f]{48}$/);
    expect(fresh).not.toBe(TOKEN);
    expect(toastText(page)).toBe("認証トークンを更新しました");
    expect(bridge.calls.filter((c) => c.cmd === "write_secret").map((c) => c.args)).toEqual([{ name: "remotePin", value: fresh }]);
    expect(localStorage.getItem("remotePin")).toBeNull();
    expect(bridge.next("start_remote_server").args).toMatchObject({ pin: fresh, port: 8765, workspace: "/w" });
  });

  it("restarts at once on the LAN switch and pairs with the Tailscale address", async () => {
    const page = await openSettings();
    await running(page);
    await toggle(page, "LAN/Tailscaleに公開する");
    expect(localStorage.getItem("remoteLanAccess")).toBe("true");
    expect(bridge.next("start_remote_server").args).toMatchObject({ bindLan: true, pin: TOKEN });
    await page.step(() => bridge.next("start_remote_server").resolve(["192.168.1.5", "100.90.1.2"]));
    expect(addressRows(page)).toEqual(["192.168.1.5:8765", "100.90.1.2:8765TailscaleQR"]);
    expect(dialog(page)!.textContent).toContain("Tailscale接続時はiPhone側もTailscaleにログインしておくと");
    expect(qrImage(page)).toBe(`data:image/png;qr,velmora://connect?ip=100.90.1.2&port=8765&pin=${TOKEN}`);

    // A new token restarts the server and is in the pairing image at once.
    await page.step(() => button(page, "再生成")!.click());
    expect(qrImage(page)).toBe(`data:image/png;qr,velmora://connect?ip=100.90.1.2&port=8765&pin=${token(page)}`);
    expect(bridge.next("start_remote_server").args).toMatchObject({ bindLan: true, pin: token(page) });

    await toggle(page, "LAN/Tailscaleに公開する");
    expect(bridge.pending("start_remote_server").at(-1)!.args).toMatchObject({ bindLan: false });
  });

  it("takes a port only when the whole text is one from 1 to 65535 and the field is left, else keeps the port and says why", async () => {
    const page = await openSettings();
    await running(page);
    const problem = () => dialog(page)!.querySelector(".settings-port-problem")?.textContent ?? null;
    const leave = () => page.step(() => portField(page).dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
    const enter = () => page.step(() => pressKey(portField(page), { key: "Enter" }));
    for (const typed of ["0", "70000", "8765.5", "7000 1", "abc", ""]) {
      // Each prefix typed on the way is no port either: nothing is taken before the field is left.
      for (let end = 1; end <= typed.length; end++) await page.step(() => typeText(portField(page), typed.slice(0, end)));
      await enter();
      expect([localStorage.getItem("remotePort"), portField(page).value, starts().length]).toEqual([null, "8765", 1]);
      expect(problem()).toBe("ポート番号は1〜65535の整数で入力してください。ポート8765のままです");
    }

    await page.step(() => typeText(portField(page), "9001"));
    expect([localStorage.getItem("remotePort"), addressRows(page)]).toEqual([null, ["127.0.0.1:8765QR"]]);
    await leave();
    expect([localStorage.getItem("remotePort"), problem(), addressRows(page)]).toEqual(["9001", null, ["127.0.0.1:9001QR"]]);
    expect(bridge.next("start_remote_server").args).toMatchObject({ port: 9001, pin: TOKEN });
    // Leaving the field again, or Enter on it, restarts nothing more.
    await enter();
    await leave();
    expect(starts()).toHaveLength(2);

    // Closing the dialog right after typing moves the server too.
    await page.step(() => typeText(portField(page), "9002"));
    await page.step(() => button(page, "設定を閉じる")!.click());
    expect(dialog(page)).toBeNull();
    expect(starts().at(-1)!.args).toMatchObject({ port: 9002 });
  });

  it("keeps the dialog open once when it is closed over a port that is not one, with the reason", async () => {
    const page = await openSettings();
    await running(page);
    await page.step(() => typeText(portField(page), "65536"));
    await page.step(() => button(page, "設定を閉じる")!.click());
    expect(dialog(page)!.querySelector(".settings-port-problem")!.textContent).toContain("ポート8765のまま");
    expect(portField(page).value).toBe("8765");
    await page.step(() => button(page, "設定を閉じる")!.click());
    expect(dialog(page)).toBeNull();
    expect(starts()).toHaveLength(1);
  });

  it("sends the all-files flag to the running server without a restart", async () => {
    const page = await openSettings();
    await running(page);
    await toggle(page, "Mac全体をブラウズ可能にする");
    expect(bridge.commands().at(-1)).toBe("update_remote_workspace");
    expect(bridge.calls.at(-1)!.args).toEqual({ workspace: "/w", allowAllFiles: true });
    expect(starts()).toHaveLength(1);
    expect(dialog(page)!.textContent).toContain("公開範囲: このMacのみ / Mac全体");
  });
});

describe("preferences", () => {
  it("stores auto-save and bilingual mode, and shows the engine's field or note", async () => {
    const page = await openSettings(false);
    expect(check(page, "自動保存 (Auto Save) を有効化").checked).toBe(true);
    await toggle(page, "自動保存 (Auto Save) を有効化");
    expect(localStorage.getItem("autoSave")).toBe("false");
    expect(dialog(page)!.querySelector("select")).toBeNull();
    await toggle(page, "英日読み支援を有効化");
    expect(localStorage.getItem("bilingualMode")).toBe("true");
    const select = dialog(page)!.querySelector("select")!;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["mock", "モック翻訳 (検証・テスト用)"],
      ["sequoia", "macOS Sequoia (オンデバイス翻訳)"],
      ["ollama", "Ollama (ローカル LLM)"],
      ["gemini", "Gemini API (クラウド)"],
    ]);
    expect(select.value).toBe("sequoia");
    expect(dialog(page)!.querySelector(".settings-engine-note.sequoia")!.textContent).toContain(
      "「システム設定 ＞ 一般 ＞ 翻訳」 を開き、",
    );

    const choose = (engine: string) =>
      page.step(() => {
        select.value = engine;
        select.dispatchEvent(new Event("change", { bubbles: true }));
      });
    await choose("ollama");
    expect(dialog(page)!.querySelector(".settings-engine-note.ollama")!.textContent).toBe(
      "注意: ローカルマシンで Ollama が起動している必要があります。現在 gemma2:2b モデルを使用して日英・英日翻訳を行う設定になっています。",
    );
    await choose("gemini");
    expect(localStorage.getItem("translationEngine")).toBe("gemini");
    const key = dialog(page)!.querySelector<HTMLInputElement>("input[type='password']")!;
    expect(key.value).toBe(TOKEN);
    await page.step(() => typeText(key, "AIza-new"));
    expect(bridge.calls.at(-1)!.args).toEqual({ name: "geminiApiKey", value: "AIza-new" });
    expect(localStorage.getItem("geminiApiKey")).toBeNull();
    await choose("mock");
    expect(dialog(page)!.querySelector(".settings-engine-note, input[type='password']")).toBeNull();
  });

  it("closes only through its button, with the toast that the settings apply", async () => {
    const page = await openSettings(false);
    await page.step(() => pressKey(dialog(page)!, { key: "Escape" }));
    await page.step(() => page.container.querySelector<HTMLElement>(".modal-overlay")!.click());
    expect(dialog(page)).not.toBeNull();
    await page.step(() => button(page, "設定を閉じる")!.click());
    expect(dialog(page)).toBeNull();
    expect(toastText(page)).toBe("設定を適用しました");
  });
});
