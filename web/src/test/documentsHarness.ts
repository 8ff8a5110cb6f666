// The document flows as plain functions, without a page: the real editor and file browser, the rest
// of the page recorded, and a recording bridge that answers the parent folder and its listing.

import { readSettings, type StoredSettings } from "../settings";
import type { ConflictChoice, DiskStatus } from "../state/diskState";
import { documentFlows } from "../state/documents";
import { createEditor } from "../state/editor";
import { createFileBrowser } from "../state/fileBrowser";
import { flushPromises, installRecordingBridge, type RecordingBridge } from "./recordingBridge";

export interface ConflictAsked {
  name: string;
  answer(choice: ConflictChoice): void;
}

export function documentsHarness(settings: Partial<StoredSettings> = {}) {
  const bridge: RecordingBridge = installRecordingBridge();
  bridge.respond("get_parent_path", ({ filePath }) => ({ ok: filePath.slice(0, filePath.lastIndexOf("/")) }));
  const emptyFolder = (dirPath: string) => ({
    current_path: dirPath,
    current_name: dirPath.slice(dirPath.lastIndexOf("/") + 1),
    has_parent: true,
    parent_path: null,
  });
  bridge.respond("get_directory_entries", ({ dirPath }) => ({ ok: { ...emptyFolder(dirPath), entries: [] } }));
  bridge.respond("get_directory_compact", ({ dirPath }) => ({
    ok: { ...emptyFolder(dirPath), names: [], dirs: [], modified: [], sizes: [] },
  }));
  bridge.respond("get_recent_files", () => ({ ok: [] }));
  // Listings come whole: a folder's first rows are not answered on their own.
  bridge.respond("get_directory_head", () => ({ err: "not answered on its own" }));
  const stored: StoredSettings = { ...readSettings({ getItem: () => null, setItem: () => {}, removeItem: () => {} }), ...settings };
  const toasts: string[] = [];
  const asked: ConflictAsked[] = [];
  let disk: DiskStatus | null = null;
  const editor = createEditor();
  const fileBrowser = createFileBrowser({
    showToast: (message) => toasts.push(message),
    editor,
    reloadRecent: () => {},
    rebuildIndex: () => {},
    openDocument: () => {},
  });
  const flows = documentFlows({
    editor,
    fileBrowser,
    recent: { markSeen: () => {}, reload: async () => {} },
    rebuildIndex: () => {},
    settings: () => stored,
    updateSetting: (key, value) => void (stored[key] = value),
    geminiApiKey: () => "",
    showToast: (message) => toasts.push(message),
    setBusy: () => {},
    setDiskStatus: (status) => void (disk = status),
    askConflict: (name) => new Promise((answer) => asked.push({ name, answer })),
  });

  /** Opens the file and answers its read with this text and stamp. */
  const open = async (path: string, content: string, stamp: string) => {
    const opened = flows.open(path);
    await flushPromises();
    await bridge.next("read_file_with_stamp").resolve({ content, stamp, read_only: false });
    return opened;
  };

  return { bridge, editor, fileBrowser, flows, settings: stored, toasts, asked, disk: () => disk, open };
}
