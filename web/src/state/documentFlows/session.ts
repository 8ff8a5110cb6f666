import { errorText, invoke } from "../../bridge";
import { latestOnly, type LatestOnly } from "../../latestOnly";
import type { StoredSettings } from "../../settings";
import type { ConflictChoice, DiskStatus } from "../diskState";
import type { EditorArea, OpenDocument } from "../editor";
import type { FileBrowserArea } from "../fileBrowser";
import type { RecentChangesArea } from "../recentChanges";
import type { UpdateSetting } from "../storedSettings";

/** The native refusal of a save over a change the editor has not seen. */
export const CHANGED_ON_DISK = "The file changed on disk since it was read; nothing was written";
/** The stamp of a file that is not there. */
export const ABSENT = "absent";

export const LOADING = "ファイルを読み込んでいます...";
export const LOADING_BILINGUAL =
  "Appleオンデバイス翻訳エンジンでドキュメントを日英・英日翻訳しながら読み込んでいます。数秒〜数分かかる場合があります...";
export const SAVING = "ファイルを保存しています...";
export const SAVING_BILINGUAL = "Appleオンデバイス翻訳エンジンでドキュメントを英語化して保存しています...";

export const REMOTE_CHANGE_LOADED = "リモートで保存された変更を読み込みました";
export const OUTSIDE_CHANGE_LOADED = "外部で変更された内容を読み込みました";
export const deletedOnDisk = (name: string) => `「${name}」はディスク上から削除されました。内容はエディタに残っています`;
export const autoSaveFailed = (error: unknown) => `自動保存に失敗しました: ${errorText(error)}`;

/** manual: the person's own save, which alone makes a deleted file again; conflict: only asks. */
export type SaveMode = "manual" | "auto" | "flush" | "conflict";
/** kept: the person chose to decide later about a change on disk; nothing was written. */
export type SaveOutcome = "saved" | "failed" | "skipped" | "kept";
/** How unsaved edits were settled: none there, saved, given up, or kept (the caller stops). */
export type Settled = "clean" | "saved" | "discard" | "keep";

/** What the editor knows of the open document's file: the stamp of what it last read or wrote. */
export interface Disk {
  /** ABSENT once the file was deleted; null before anything was read. */
  stamp: string | null;
  readOnly: boolean;
}

/** The editing state that an open replaces and a failed open puts back. */
export interface Snapshot {
  document: OpenDocument | null;
  saved: boolean;
  base: string;
  bilingual: boolean;
  disk: Disk;
  conflict: string | null;
}

export interface OpenUnderWay {
  /** The state whose text the editor still shows. */
  previous: Snapshot;
  /** An outside change of the file arrived meanwhile: read it again once shown. */
  changedOutside: boolean;
}

/** What the document flows need of the rest of the page, each read as of the moment a flow runs. */
export interface DocumentDeps {
  editor: EditorArea;
  fileBrowser: Pick<FileBrowserArea, "now" | "showFolder" | "makeRootFolder" | "refreshFolder" | "watchRoot">;
  recent: Pick<RecentChangesArea, "markSeen" | "reload">;
  rebuildIndex(folder: string | null): void;
  settings(): StoredSettings;
  updateSetting: UpdateSetting;
  geminiApiKey(): string;
  showToast(message: string): void;
  setBusy(visible: boolean, text: string): void;
  setDiskStatus(status: DiskStatus): void;
  /** Asks what to keep when the file changed under unsaved edits. */
  askConflict(name: string): Promise<ConflictChoice>;
}

/**
 * What the document flows share while the page lives: the open document's English base, mode and file
 * state, and the work under way. Each section of the flows is a set of plain functions of it.
 */
export interface DocumentSession {
  readonly deps: DocumentDeps;
  /** Only the latest open counts, and only the latest badge switch; each makes the other's stale. */
  readonly opens: LatestOnly;
  readonly translations: LatestOnly;
  /** The English text of the open document as last read or written. */
  base: string;
  /** Whether the editor text is the Japanese view (saved back as English) or the file's own text. */
  shownBilingual: boolean;
  disk: Disk;
  /** The stamp of a change on disk made under unsaved edits, until the person chooses what to keep. */
  conflict: string | null;
  openUnderWay: OpenUnderWay | null;
  saveChain: Promise<unknown>;
  settling: Promise<Settled> | null;
  /** A check is due once the open or switch that holds the editors is done. */
  deferredCheck: boolean;
  /** The next change found came from the remote access server. */
  remoteChange: boolean;
  /** Reads and writes of the open document under way, and a count of those begun: a check waits for them and drops an answer one of them overtook. */
  diskBusy: number;
  diskEpoch: number;
  checking: boolean;
  checksHeld: number;
  /** One toast per run of failing auto-saves. */
  autoSaveFailureShown: boolean;
  /** Calls back into later sections: a save, and the disk check an open or switch ends with when one came due. */
  save(mode: SaveMode): Promise<SaveOutcome>;
  checkDisk(): Promise<void>;
}

/** The sections that earlier ones call back into, given as plain functions of the session. */
export interface CalledBack {
  save(session: DocumentSession, mode: SaveMode): Promise<SaveOutcome>;
  checkDisk(session: DocumentSession): Promise<void>;
}

export function newSession(deps: DocumentDeps, calls: CalledBack): DocumentSession {
  const session: DocumentSession = {
    deps,
    opens: latestOnly(),
    translations: latestOnly(),
    base: "",
    shownBilingual: false,
    disk: { stamp: null, readOnly: false },
    conflict: null,
    openUnderWay: null,
    saveChain: Promise.resolve(),
    settling: null,
    deferredCheck: false,
    remoteChange: false,
    diskBusy: 0,
    diskEpoch: 0,
    checking: false,
    checksHeld: 0,
    autoSaveFailureShown: false,
    save: (mode) => calls.save(session, mode),
    checkDisk: () => calls.checkDisk(session),
  };
  return session;
}

export const editorOf = (s: DocumentSession): EditorArea => s.deps.editor;
export const toast = (s: DocumentSession, message: string) => s.deps.showToast(message);
export const rootPath = (s: DocumentSession) => s.deps.fileBrowser.now().rootFolder?.path ?? null;
export const engine = (s: DocumentSession) => ({
  engine: s.deps.settings().translationEngine,
  apiKey: s.deps.geminiApiKey(),
});
export const missing = (s: DocumentSession) => s.disk.stamp === ABSENT;

export function publish(s: DocumentSession) {
  s.deps.setDiskStatus({ readOnly: s.disk.readOnly, missing: missing(s), conflict: s.conflict !== null });
}

/** The busy overlay and the editors' lock, given back by the operation that still owns them. */
export function release(s: DocumentSession) {
  s.deps.setBusy(false, "");
  editorOf(s).setLocked(false);
  if (s.deferredCheck) {
    s.deferredCheck = false;
    void s.checkDisk();
  }
}

export function snapshot(s: DocumentSession): Snapshot {
  const ed = editorOf(s);
  return {
    document: ed.now().openDocument,
    saved: ed.now().saved,
    base: s.base,
    bilingual: s.shownBilingual,
    disk: s.disk,
    conflict: s.conflict,
  };
}

export function restore(s: DocumentSession, shot: Snapshot) {
  const ed = editorOf(s);
  ed.setOpenDocument(shot.document);
  ed.setSaved(shot.saved);
  s.base = shot.base;
  s.shownBilingual = shot.bilingual;
  s.disk = shot.disk;
  s.conflict = shot.conflict;
  publish(s);
}

/** A read or write of the open document's file: checks wait for it, and one it overtook is dropped. */
export async function touchingDisk<T>(s: DocumentSession, work: () => Promise<T>): Promise<T> {
  s.diskBusy++;
  s.diskEpoch++;
  try {
    return await work();
  } finally {
    s.diskBusy--;
  }
}

/**
 * The file as last read or written is now the one shown: its stamp is what the next save expects.
 * A save with no stamp to check against answers none.
 */
export function adopt(s: DocumentSession, stamp: string | null, readOnly: boolean) {
  s.disk = { stamp, readOnly };
  s.conflict = null;
  publish(s);
}

/** The open document still has edits the file lacks (or its file is gone, or changed under them). */
export function unsettled(s: DocumentSession, document: OpenDocument | null = editorOf(s).now().openDocument): boolean {
  const ed = editorOf(s);
  return document !== null && ed.now().openDocument === document && (!ed.now().saved || missing(s) || s.conflict !== null);
}

/** The English that a bilingual save wrote, or null (the base stays) when it cannot be read back. */
export async function readBack(path: string, stamp: string | null): Promise<string | null> {
  try {
    const read = await invoke("read_file_with_stamp", { path });
    // Changed again at once: what it holds now is not what this save wrote.
    return read.stamp === stamp ? read.content : null;
  } catch (error) {
    console.warn("Failed to read back the saved English text:", error);
    return null;
  }
}
