// The whole page in jsdom with a recording bridge, for flow tests of the file browser and the editor.
// Documents open through the documents double (mock "../state/documents" with it in the test file).

import { expect, vi } from "vitest";
import { App } from "../App";
import type { CommandName } from "../bridge";
import type { Commands, CompactDirectory, DirectoryTree, FileEntry } from "../generated/bridge";
import { oneWithText } from "./dom";
import { installRecordingBridge, type RecordingBridge } from "./recordingBridge";
import { renderPage, type RenderedPage } from "./renderPage";

const TOKEN = "0123456789abcdef".repeat(3);
const STATUS = { state: "ready", file_count: 3, stale_count: 0, last_scan_time: null, source: "index" };

/** answer() on the bridge a test file holds. */
export type Answer = <K extends CommandName>(
  page: RenderedPage,
  cmd: K,
  value: Commands[K]["result"],
  args?: Commands[K]["args"],
) => Promise<void>;

export interface PageFixture {
  bridge: RecordingBridge;
  /** Messages of the web view's alert box, in order. */
  alerts: string[];
  /** Questions of the confirmation box, in order. */
  confirmations: string[];
  /** What the confirmation box answers. */
  confirmAnswer: boolean;
}

/** Installs the bridge (secrets, index status, recent list answered at once) and the message boxes. */
export function setUpPage(): PageFixture {
  localStorage.clear();
  const bridge = installRecordingBridge();
  bridge.respond("read_secret", () => ({ ok: TOKEN }));
  bridge.respond("get_search_index_status", () => ({ ok: STATUS }));
  bridge.respond("rebuild_search_index", () => ({ ok: STATUS }));
  bridge.respond("get_recent_files", () => ({ ok: [] }));
  // A folder's first rows are not answered on their own: the tests answer whole listings (a test of the
  // first rows stops this responder).
  bridge.respond("get_directory_head", () => ({ err: "not answered on its own" }));
  // The open document's file stays as it was read, unless a test says otherwise.
  bridge.respond("check_file_stamp", (args) => ({ ok: { state: "unchanged", stamp: args.stamp, read_only: false } }));
  const fixture: PageFixture = { bridge, alerts: [], confirmations: [], confirmAnswer: true };
  vi.spyOn(window, "alert").mockImplementation((message) => void fixture.alerts.push(String(message)));
  vi.spyOn(window, "confirm").mockImplementation((message) => {
    fixture.confirmations.push(String(message));
    return fixture.confirmAnswer;
  });
  return fixture;
}

/** A folder listing; names ending in "/" are folders. */
export function listing(path: string, names: string[], hasParent = true): DirectoryTree {
  const entries: FileEntry[] = names.map((n) => {
    const isDir = n.endsWith("/");
    const name = isDir ? n.slice(0, -1) : n;
    return { name, path: `${path}/${name}`, is_dir: isDir, modified: 1_700_000_000, size: isDir ? 0 : 2048 };
  });
  return { current_path: path, current_name: path.slice(path.lastIndexOf("/") + 1), entries, has_parent: hasParent, parent_path: null };
}

/** A listing in the compact form the native side sends a large folder's whole listing in. */
export function compact(tree: DirectoryTree): CompactDirectory {
  const { entries, ...folder } = tree;
  return {
    ...folder,
    names: entries.map((entry) => entry.name),
    dirs: entries.map((entry) => (entry.is_dir ? 1 : 0)),
    modified: entries.map((entry) => entry.modified),
    sizes: entries.map((entry) => entry.size),
  };
}

/** Answers the oldest pending call of cmd, checking its arguments when given. */
export async function answer<K extends CommandName>(
  page: RenderedPage,
  bridge: RecordingBridge,
  cmd: K,
  value: Commands[K]["result"],
  args?: Commands[K]["args"],
) {
  const call = bridge.next(cmd);
  if (args) expect(call.args).toEqual(args);
  await page.step(() => call.resolve(value));
}

/** Renders the page and opens "/w" as the root folder with these entries. */
export async function openRoot(bridge: RecordingBridge, names = ["docs/", "notes.md", "todo.txt"]): Promise<RenderedPage> {
  const page = await renderPage(<App />);
  await page.step(() => page.byTitle("フォルダをルートとして開く (Ctrl+Shift+O)").click());
  await answer(page, bridge, "select_folder_dialog", "/w");
  await answer(page, bridge, "get_directory_entries", listing("/w", names), { dirPath: "/w" });
  return page;
}

export const treeRow = (page: RenderedPage, name: string) =>
  oneWithText(page.container, ".tree-item-name", name).closest<HTMLElement>(".tree-item")!;

/** From now on the open document's file holds something with this stamp; checks find it changed until it is read. */
export function fileChangedOnDisk(bridge: RecordingBridge, stamp: string) {
  bridge.respond("check_file_stamp", (args) => ({
    ok: { state: args.stamp === stamp ? "unchanged" : "changed", stamp, read_only: false },
  }));
}

/** The answer of read_file_with_stamp: the text with a stamp of it. */
export const stamped = (content: string, stamp = `stamp of ${content}`, read_only = false) => ({ content, stamp, read_only });

/** Renders the page with "/w/<name>" open in the editor. */
export async function openDocument(bridge: RecordingBridge, text: string, name = "note.md"): Promise<RenderedPage> {
  const page = await openRoot(bridge, [name]);
  await page.step(() => treeRow(page, name).click());
  await answer(page, bridge, "read_file_content", text, { path: `/w/${name}` });
  return page;
}

export const toastText = (page: RenderedPage) => page.container.querySelector(".toast-notification.visible")?.textContent ?? null;
