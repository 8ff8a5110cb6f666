import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import { BridgeError, restartApp, type CommandName } from "../bridge";
import { SidebarFooter } from "../components/SidebarFooter";
import type { UpdateInfo } from "../generated/bridge";
import { installRecordingBridge, type RecordingBridge } from "../test/recordingBridge";
import { renderPage, unmountAll, type RenderedPage } from "../test/renderPage";
import { APPLIED_RESTARTING, CHECK_FAILED, createUpdateCheck, downloadingText, SPARKLE_CHECKING, UP_TO_DATE } from "./updateCheck";

const BUTTON = "Sparkleアップデートを確認";
const NOT_ON_LINUX = "Failed to load Sparkle.framework: the Sparkle framework is not available on Linux";
const offer = (rid: number, version: string): UpdateInfo => ({ rid, currentVersion: "0.1.5", version, date: null, body: null });

let bridge: RecordingBridge;
let toasts: string[];
let restarts: number;
let keepEdits: boolean;

beforeEach(() => {
  bridge = installRecordingBridge();
  toasts = [];
  restarts = 0;
  keepEdits = false;
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
  vi.restoreAllMocks();
});

function Footer() {
  const [update] = useState(() =>
    createUpdateCheck({
      async restart() {
        restarts++;
        if (keepEdits) return false;
        await restartApp();
        return true;
      },
      showToast: (message) => toasts.push(message),
    }),
  );
  return (
    <SidebarFooter theme="light" onToggleTheme={() => undefined} bilingualMode={false} onOpenSettings={() => undefined} update={update} />
  );
}

const button = (page: RenderedPage) => page.byTitle(BUTTON) as HTMLButtonElement;
const spinning = (page: RenderedPage) => button(page).querySelector("svg")!.classList.contains("spin");

async function click(page: RenderedPage) {
  await page.step(() => button(page).click());
}

describe("the update button", () => {
  it("uses the native check when it starts, and never the fallback", async () => {
    const page = await renderPage(<Footer />);
    expect([button(page).disabled, spinning(page)]).toEqual([false, false]);
    await click(page);
    expect([button(page).disabled, spinning(page)]).toEqual([true, true]);
    await page.step(() => bridge.next("sparkle_check_for_updates").resolve(null));
    expect(toasts).toEqual([SPARKLE_CHECKING]);
    expect(bridge.commands()).toEqual(["sparkle_check_for_updates"]);
    expect([button(page).disabled, spinning(page)]).toEqual([false, false]);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it("falls back to the updater, which finds nothing newer", async () => {
    const page = await renderPage(<Footer />);
    await click(page);
    await page.step(() => bridge.next("sparkle_check_for_updates").reject(NOT_ON_LINUX));
    expect(console.warn).toHaveBeenCalledWith(expect.any(String), new BridgeError(NOT_ON_LINUX));
    expect(button(page).disabled).toBe(true);
    await page.step(() => bridge.next("plugin:updater|check").resolve(null));
    expect(toasts).toEqual([UP_TO_DATE]);
    expect(button(page).disabled).toBe(false);
    expect(console.error).not.toHaveBeenCalled();
  });

  it("downloads and installs a newer version, then restarts", async () => {
    const page = await renderPage(<Footer />);
    await click(page);
    await page.step(() => bridge.next("sparkle_check_for_updates").reject(NOT_ON_LINUX));
    await page.step(() => bridge.next("plugin:updater|check").resolve(offer(4, "0.2.0")));
    expect(toasts).toEqual([downloadingText("0.2.0")]);
    expect(toasts[0]).toBe("Velmora 0.2.0 をダウンロードしています");
    const install = bridge.next("plugin:updater|download_and_install");
    expect(install.args).toEqual({ rid: 4 });
    expect(restarts).toBe(0);
    await page.step(() => install.resolve(null));
    expect(toasts).toEqual([downloadingText("0.2.0"), APPLIED_RESTARTING]);
    expect(restarts).toBe(1);
    await page.step(() => bridge.next("plugin:process|restart").resolve(null));
    expect(bridge.commands()).toEqual([
      "sparkle_check_for_updates",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:process|restart",
    ]);
  });

  it.each<[string, CommandName[], string[], string]>([
    ["the manifest check", ["plugin:updater|check"], [], "could not download the release manifest: the server answered HTTP 500"],
    [
      "the download and install",
      ["plugin:updater|check", "plugin:updater|download_and_install"],
      [downloadingText("0.2.0")],
      "the signature does not match the file",
    ],
    [
      "the restart",
      ["plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"],
      [downloadingText("0.2.0"), APPLIED_RESTARTING],
      "boom",
    ],
  ])("reports a failure of %s with its reason on the console and in a toast", async (_what, steps, before, reason) => {
    const page = await renderPage(<Footer />);
    await click(page);
    await page.step(() => bridge.next("sparkle_check_for_updates").reject(NOT_ON_LINUX));
    for (const [i, cmd] of steps.entries()) {
      const call = bridge.next(cmd);
      if (i === steps.length - 1) await page.step(() => call.reject(reason));
      else await page.step(() => call.resolve(cmd === "plugin:updater|check" ? offer(1, "0.2.0") : null));
    }
    expect(toasts).toEqual([...before, `${CHECK_FAILED}: ${reason}`]);
    expect(console.error).toHaveBeenCalledWith("Update check failed:", new BridgeError(reason));
    expect(button(page).disabled).toBe(false);
  });

  it("does nothing on a second click while a check runs", async () => {
    const page = await renderPage(<Footer />);
    await page.step(() => {
      button(page).click();
      // Before React has drawn the disabled button.
      button(page).click();
    });
    await click(page);
    expect(bridge.commands()).toEqual(["sparkle_check_for_updates"]);
    await page.step(() => bridge.next("sparkle_check_for_updates").reject(NOT_ON_LINUX));
    await click(page);
    expect(bridge.commands()).toEqual(["sparkle_check_for_updates", "plugin:updater|check"]);
    await page.step(() => bridge.next("plugin:updater|check").resolve(null));
    await click(page);
    expect(bridge.commands()).toEqual(["sparkle_check_for_updates", "plugin:updater|check", "sparkle_check_for_updates"]);
  });

  it("does not restart when the person keeps unsaved edits", async () => {
    keepEdits = true;
    const page = await renderPage(<Footer />);
    await click(page);
    await page.step(() => bridge.next("sparkle_check_for_updates").reject(NOT_ON_LINUX));
    await page.step(() => bridge.next("plugin:updater|check").resolve(offer(1, "0.2.0")));
    await page.step(() => bridge.next("plugin:updater|download_and_install").resolve(null));
    expect(restarts).toBe(1);
    expect(bridge.commands()).not.toContain("plugin:process|restart");
    expect(toasts).toEqual([downloadingText("0.2.0"), APPLIED_RESTARTING]);
    expect(button(page).disabled).toBe(false);
  });
});

it("the page's footer button restarts through the document flows after an install", async () => {
  bridge.respond("read_secret", () => ({ ok: "0123456789abcdef".repeat(3) }));
  const page = await renderPage(<App />);
  await click(page);
  await page.step(() => bridge.next("sparkle_check_for_updates").reject(NOT_ON_LINUX));
  await page.step(() => bridge.next("plugin:updater|check").resolve(offer(2, "0.1.6")));
  expect(page.container.querySelector(".toast-notification.visible")?.textContent).toBe("Velmora 0.1.6 をダウンロードしています");
  await page.step(() => bridge.next("plugin:updater|download_and_install").resolve(null));
  expect(page.container.querySelector(".toast-notification.visible")?.textContent).toBe(APPLIED_RESTARTING);
  expect(bridge.pending("plugin:process|restart")).toHaveLength(1);
});
