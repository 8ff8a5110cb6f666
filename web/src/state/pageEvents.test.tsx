import { afterEach, describe, expect, it, vi } from "vitest";
import { installRecordingBridge, type RecordingBridge } from "../test/recordingBridge";
import { keyDown, renderPage, unmountAll } from "../test/renderPage";
import { usePageEvents, type PageHandlers } from "./pageEvents";

let bridge: RecordingBridge | null = null;

afterEach(async () => {
  await unmountAll();
  bridge?.uninstall();
  bridge = null;
});

function handlers() {
  return {
    documents: {
      save: vi.fn(),
      openFileDialog: vi.fn(),
      openFolderDialog: vi.fn(),
      open: vi.fn(),
      reloadAfterOutsideChange: vi.fn(),
      handleStartupArgument: vi.fn(),
    },
    runShortcut: vi.fn(),
    zenMode: () => false,
    findBarOpen: () => false,
    closeMenus: vi.fn(),
  } satisfies PageHandlers;
}

function Harness({ insideShell, h }: { insideShell: boolean; h: PageHandlers }) {
  usePageEvents(insideShell, h);
  return null;
}

describe("usePageEvents", () => {
  it("inside the shell passes each native event to its flow until the page goes away", async () => {
    bridge = installRecordingBridge();
    const h = handlers();
    const page = await renderPage(<Harness insideShell h={h} />);
    expect(h.documents.handleStartupArgument).toHaveBeenCalledTimes(1);

    await bridge.emit("menu-open-file", null);
    await bridge.emit("menu-open-folder", null);
    await bridge.emit("menu-save-file", null);
    await bridge.emit("open-file-event", "/w/a.md");
    await bridge.emit("open-file-event", "");
    await bridge.emit("file-changed-externally", "/w/b.md");
    expect(h.documents.openFileDialog).toHaveBeenCalledTimes(1);
    expect(h.documents.openFolderDialog).toHaveBeenCalledTimes(1);
    expect(h.documents.save.mock.calls).toEqual([[false]]);
    expect(h.documents.open.mock.calls).toEqual([["/w/a.md"]]);
    expect(h.documents.reloadAfterOutsideChange.mock.calls).toEqual([["/w/b.md"]]);

    await page.unmount();
    await bridge.emit("menu-save-file", null);
    await bridge.emit("open-file-event", "/w/c.md");
    expect(h.documents.save).toHaveBeenCalledTimes(1);
    expect(h.documents.open).toHaveBeenCalledTimes(1);
  });

  it("reads zen mode and the find bar as of each key", async () => {
    const state = { zen: false, find: true };
    const h = { ...handlers(), zenMode: () => state.zen, findBarOpen: () => state.find };
    await renderPage(<Harness insideShell={false} h={h} />);
    keyDown({ key: "Escape" });
    state.zen = true;
    keyDown({ key: "Escape" });
    state.zen = false;
    state.find = false;
    keyDown({ key: "Escape" });
    expect(h.runShortcut.mock.calls).toEqual([["closeFindBar"], ["leaveZen"]]);
  });

  it("outside the shell listens to no native event but still to keys and clicks", async () => {
    const h = handlers();
    await renderPage(<Harness insideShell={false} h={h} />);
    bridge = installRecordingBridge();
    await bridge.emit("menu-save-file", null);
    expect(h.documents.save).not.toHaveBeenCalled();
    expect(h.documents.handleStartupArgument).not.toHaveBeenCalled();

    expect(keyDown({ key: "s", ctrlKey: true, metaKey: true }).defaultPrevented).toBe(true);
    expect(h.runShortcut).toHaveBeenCalledWith("save");
    expect(keyDown({ key: "a", ctrlKey: true }).defaultPrevented).toBe(false);
    window.dispatchEvent(new MouseEvent("click"));
    expect(h.closeMenus).toHaveBeenCalledTimes(1);
  });

  it("leaves zen mode, not the find bar, on Escape", async () => {
    const h = { ...handlers(), zenMode: () => true, findBarOpen: () => true };
    await renderPage(<Harness insideShell={false} h={h} />);
    keyDown({ key: "Escape" });
    expect(h.runShortcut.mock.calls).toEqual([["leaveZen"]]);
  });
});
