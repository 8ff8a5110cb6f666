import { useEffect, useRef, useState, type RefObject } from "react";
import { errorText, exitApp, failedWith, invoke, isInsideShell, restartApp } from "../bridge";
import { beforeLastSlash, copyPath, isFilesystemRoot, isInside, WHOLE_FILESYSTEM_REFUSED } from "../files/paths";
import type { FileStampCheck } from "../generated/bridge";
import type { StoredSettings } from "../settings";
import { areasOf, type AreasRef } from "./areas";
import type { ConflictChoice, DiskStatus } from "./diskState";
import { documentAt, type Editor, type OpenDocument } from "./editor";
import { inputPending } from "./inputSettled";
import { nowInSeconds } from "./recentChanges";
import type { UpdateSetting } from "./storedSettings";

export const AUTO_SAVE_MS = 1500;
/** How often the open document's file is compared with what the editor last read or wrote. */
export const DISK_CHECK_MS = 1000;

/** The native refusal of a save over a change the editor has not seen. */
export const CHANGED_ON_DISK = "The file changed on disk since it was read; nothing was written";
/** The stamp of a file that is not there. */
const ABSENT = "absent";

export const LOADING = "ファイルを読み込んでいます...";
export const LOADING_BILINGUAL =
  "Appleオンデバイス翻訳エンジンでドキュメントを日英・英日翻訳しながら読み込んでいます。数秒〜数分かかる場合があります...";
export const SAVING = "ファイルを保存しています...";
export const SAVING_BILINGUAL = "Appleオンデバイス翻訳エンジンでドキュメントを英語化して保存しています...";

/** The flows that move documents between disk and the editor. */
export interface DocumentFlows {
  /** Saves the open document; silent is auto-save (no overlay, no toast, failures on the console). */
  save(silent: boolean): void;
  openFileDialog(): void;
  openFolderDialog(): void;
  /** Opens a document, shown in bilingual mode when asked (the current mode without a choice); true once shown. */
  open(path: string, bilingual?: boolean): Promise<boolean>;
  /** The remote access server saved this file. */
  reloadAfterOutsideChange(path: string): void;
  /**
   * Compares the open document's file with what the editor last read or wrote: a change reloads an
   * unedited document, and over unsaved edits asks the person what to keep; a deletion is reported.
   */
  checkDisk(): void;
  /** Holds the checks while the page itself changes the open document's file; call the result to go on. */
  holdDiskChecks(): () => void;
  /**
   * An approved patch changed the open document's file: reads it again as an outside change does
   * (converted in bilingual mode). givenUp is the unsaved text the person already chose to give up
   * before the patch; unsaved edits other than that are settled first.
   */
  reloadAfterPatch(path: string, givenUp: string | null): Promise<void>;
  /** Reads the start-up argument; the shell calls it once per page life. */
  handleStartupArgument(): void;
  /** The toolbar badge: the open document's text turned into the other mode, nothing written. */
  switchBilingual(): void;
  /**
   * Before the open document's text may be replaced or the page may end: saves unsaved edits (auto-save
   * on) or asks whether to save or discard them; false when the person chose to keep them.
   */
  flushOrAsk(): Promise<boolean>;
  /**
   * Closing the settings dialog: once unsaved edits are settled, says so and reads the open document
   * again in the bilingual mode now set; false (the dialog stays) when the person kept the edits.
   */
  closeSettings(): Promise<boolean>;
  /** Restarts the application once unsaved edits are saved or given up; false when the person kept them. */
  restart(): Promise<boolean>;
  /** The open document has edits not on disk (or its file is gone, or changed under the edits). */
  hasUnsavedEdits(): boolean;
  /** Ends the application once unsaved edits are saved or given up; false when the person kept them. */
  quit(): Promise<boolean>;
}

/** manual: the person's own save, which alone makes a deleted file again; conflict: only asks. */
type SaveMode = "manual" | "auto" | "flush" | "conflict";
/** kept: the person chose to decide later about a change on disk; nothing was written. */
type SaveOutcome = "saved" | "failed" | "skipped" | "kept";
/** How unsaved edits were settled: none there, saved, given up, or kept (the caller stops). */
type Settled = "clean" | "saved" | "discard" | "keep";

interface Questions {
  save: string;
  discard: string;
}

const replacingQuestions = (name: string): Questions => ({
  save: `「${name}」に未保存の変更があります。保存しますか？`,
  discard: `「${name}」の未保存の変更を破棄しますか？`,
});

const deletedQuestions = (name: string): Questions => ({
  save: `「${name}」はディスク上で削除されています。保存して作り直しますか？`,
  discard: `「${name}」はディスク上にありません。エディタの内容を破棄しますか？`,
});

export const REMOTE_CHANGE_LOADED = "リモートで保存された変更を読み込みました";
export const OUTSIDE_CHANGE_LOADED = "外部で変更された内容を読み込みました";
export const deletedOnDisk = (name: string) => `「${name}」はディスク上から削除されました。内容はエディタに残っています`;
export const autoSaveFailed = (error: unknown) => `自動保存に失敗しました: ${errorText(error)}`;

/** What the editor knows of the open document's file: the stamp of what it last read or wrote. */
interface Disk {
  /** ABSENT once the file was deleted; null before anything was read. */
  stamp: string | null;
  readOnly: boolean;
}

/** The editing state that an open replaces and a failed open puts back. */
interface Snapshot {
  document: OpenDocument | null;
  saved: boolean;
  base: string;
  bilingual: boolean;
  disk: Disk;
  conflict: string | null;
}

interface OpenUnderWay {
  ticket: number;
  /** The state whose text the editor still shows. */
  previous: Snapshot;
  /** An outside change of the file arrived meanwhile: read it again once shown. */
  changedOutside: boolean;
}

export interface DocumentDeps {
  areas: AreasRef;
  settings: RefObject<StoredSettings>;
  updateSetting: UpdateSetting;
  geminiApiKey: RefObject<string>;
  showToast: RefObject<(message: string) => void>;
  setBusy(visible: boolean, text: string): void;
  setDiskStatus(status: DiskStatus): void;
  /** Asks what to keep when the file changed under unsaved edits. */
  askConflict(name: string): Promise<ConflictChoice>;
}

/**
 * The flows, made once per page. Opens are ordered by the load ticket and badge switches by the
 * translation ticket, each advancing the other's; every flow compares the open document after each
 * awaited command with the one it started for. Saves run one after another. Every save is checked
 * by the native side against the stamp of what the editor last read or wrote, so none goes over a
 * change the editor has not seen.
 */
export function documentFlows(deps: DocumentDeps): DocumentFlows {
  const { areas, settings, setBusy } = deps;
  let loadTicket = 0;
  let translationTicket = 0;
  // The English text of the open document as last read or written.
  let base = "";
  // Whether the editor text is the Japanese view (saved back as English) or the file's own text.
  let shownBilingual = false;
  let disk: Disk = { stamp: null, readOnly: false };
  // The stamp of a change on disk made under unsaved edits, until the person chooses what to keep.
  let conflict: string | null = null;
  let openUnderWay: OpenUnderWay | null = null;
  let saveChain: Promise<unknown> = Promise.resolve();
  let settling: Promise<Settled> | null = null;
  // A check is due once the open or switch that holds the editors is done.
  let deferredCheck = false;
  // The next change found came from the remote access server.
  let remoteChange = false;
  // Reads and writes of the open document under way, and a count of those begun: a check waits
  // for them and drops an answer that one of them overtook.
  let diskBusy = 0;
  let diskEpoch = 0;
  let checking = false;
  let checksHeld = 0;
  // One toast per run of failing auto-saves.
  let autoSaveFailureShown = false;

  const editor = (): Editor => areasOf(areas).editor;
  const toast = (message: string) => deps.showToast.current(message);
  const rootPath = () => areasOf(areas).fileBrowser.rootFolder?.path ?? null;
  const engine = () => ({ engine: settings.current.translationEngine, apiKey: deps.geminiApiKey.current });
  const missing = () => disk.stamp === ABSENT;
  const publish = () => deps.setDiskStatus({ readOnly: disk.readOnly, missing: missing(), conflict: conflict !== null });

  /** The busy overlay and the editors' lock, given back by the operation that still owns them. */
  const release = () => {
    setBusy(false, "");
    editor().setLocked(false);
    if (deferredCheck) {
      deferredCheck = false;
      void checkDisk();
    }
  };

  const restore = (snapshot: Snapshot) => {
    const ed = editor();
    ed.setOpenDocument(snapshot.document);
    ed.setSaved(snapshot.saved);
    base = snapshot.base;
    shownBilingual = snapshot.bilingual;
    disk = snapshot.disk;
    conflict = snapshot.conflict;
    publish();
  };

  const current = (): Snapshot => {
    const ed = editor();
    return { document: ed.documentRef.current, saved: ed.savedRef.current, base, bilingual: shownBilingual, disk, conflict };
  };

  /** A read or write of the open document's file: checks wait for it, and one it overtook is dropped. */
  const touchingDisk = async <T,>(work: () => Promise<T>): Promise<T> => {
    diskBusy++;
    diskEpoch++;
    try {
      return await work();
    } finally {
      diskBusy--;
    }
  };

  /**
   * The file as last read or written is now the one shown: its stamp is what the next save expects.
   * A save with no stamp to check against answers none.
   */
  const adopt = (stamp: string | null, readOnly: boolean) => {
    disk = { stamp, readOnly };
    conflict = null;
    publish();
  };

  // ---- saving ----

  const runSave = async (document: OpenDocument, mode: SaveMode): Promise<SaveOutcome> => {
    const ed = editor();
    // Keys still on their way belong in what is written (Ctrl+S overtakes them).
    await ed.settleInput();
    // During an open the editor still shows the previous document's text: never written under the new path.
    if (ed.documentRef.current !== document || openUnderWay) return "skipped";
    if (conflict !== null) return mode === "auto" ? "skipped" : resolveConflict(document);
    if (mode === "conflict") return "skipped";
    // A deleted file is made again only by the person's own save.
    if (missing() && mode !== "manual") return "skipped";
    if (mode !== "manual" && ed.savedRef.current) return "saved";
    return writeOpenDocument(document, mode);
  };

  const writeOpenDocument = async (document: OpenDocument, mode: SaveMode, retried = false): Promise<SaveOutcome> => {
    const ed = editor();
    const text = ed.currentText();
    const loads = ed.loadsRef.current;
    const bilingual = shownBilingual;
    const expectedStamp = disk.stamp ?? undefined;
    const visible = mode === "manual";
    if (visible) {
      setBusy(true, bilingual ? SAVING_BILINGUAL : SAVING);
      if (bilingual) toast("読み支援の内容を英語本文として保存中...");
    }
    try {
      let english: string | null = text;
      // The native save refuses a file changed since the editor read or wrote it; in bilingual mode
      // also blocks the engine cannot translate, so no Japanese ever lands in the English file.
      const stamp = await touchingDisk(() =>
        bilingual
          ? invoke("write_bilingual_file", { path: document.path, jpContent: text, ...engine(), expectedStamp })
          : invoke("write_file_content", { path: document.path, content: text, expectedStamp }),
      );
      if (bilingual) english = await readBack(document.path, stamp);
      if (ed.documentRef.current !== document) return "skipped";
      adopt(stamp, false);
      if (english !== null) base = english;
      // Edits typed while the save ran are not in the file: they keep counting as unsaved.
      if (ed.currentText() === text && ed.loadsRef.current === loads) ed.setSaved(true);
      autoSaveFailureShown = false;
      const { recent, searchIndex } = areasOf(areas);
      recent.markSeen(document.path, nowInSeconds());
      void recent.reload(rootPath());
      if (visible) {
        void searchIndex.rebuild(rootPath());
        toast("ファイルを保存しました");
      }
      return "saved";
    } catch (error) {
      if (!failedWith(error, CHANGED_ON_DISK) || ed.documentRef.current !== document) {
        if (mode === "auto") {
          console.error("Auto-save failed:", error);
          // Said once; again only after a save went through.
          if (!autoSaveFailureShown) toast(autoSaveFailed(error));
          autoSaveFailureShown = true;
        } else {
          window.alert(`保存に失敗しました: ${errorText(error)}`);
        }
        return "failed";
      }
    } finally {
      if (visible && ed.documentRef.current === document) setBusy(false, "");
    }
    return changedUnderSave(document, mode, retried);
  };

  /** A save was refused: the file changed since it was last read or written. */
  const changedUnderSave = async (document: OpenDocument, mode: SaveMode, retried: boolean): Promise<SaveOutcome> => {
    const seen = await inspect(document);
    if (!seen) return "failed";
    if (seen.state === "changed") {
      conflict = seen.stamp;
      publish();
      return resolveConflict(document);
    }
    // Changed and back again meanwhile: try once more. A deletion has been reported.
    if (seen.state === "unchanged" && !retried) return writeOpenDocument(document, mode, true);
    return "failed";
  };

  /** The English that a bilingual save wrote, or null (the base stays) when it cannot be read back. */
  const readBack = async (path: string, stamp: string | null): Promise<string | null> => {
    try {
      const read = await invoke("read_file_with_stamp", { path });
      // Changed again at once: what it holds now is not what this save wrote.
      return read.stamp === stamp ? read.content : null;
    } catch (error) {
      console.warn("Failed to read back the saved English text:", error);
      return null;
    }
  };

  const save = (mode: SaveMode): Promise<SaveOutcome> => {
    const document = editor().documentRef.current;
    if (!document) return Promise.resolve("skipped");
    const run = saveChain.then(() => runSave(document, mode));
    saveChain = run.catch(() => undefined);
    return run;
  };

  // ---- a change on disk under unsaved edits ----

  /** Puts the choice to the person; runs inside the save chain. */
  const resolveConflict = async (document: OpenDocument): Promise<SaveOutcome> => {
    const choice = await deps.askConflict(document.name);
    const ed = editor();
    if (ed.documentRef.current !== document || conflict === null) return "skipped";
    switch (choice) {
      case "cancel":
        return "kept";
      case "theirs":
        return (await reload(document, OUTSIDE_CHANGE_LOADED, reportFailedRead, true)) ? "saved" : "failed";
      case "mine":
        // Seen now: the save goes over exactly this change, and over no later one.
        disk = { ...disk, stamp: conflict };
        conflict = null;
        publish();
        return writeOpenDocument(document, "manual");
      case "copy":
        return saveCopy(document);
    }
  };

  /** Writes the editor's text into a new file beside the document, which becomes the open document. */
  const saveCopy = async (document: OpenDocument): Promise<SaveOutcome> => {
    const ed = editor();
    const text = ed.currentText();
    const loads = ed.loadsRef.current;
    const bilingual = shownBilingual;
    setBusy(true, bilingual ? SAVING_BILINGUAL : SAVING);
    try {
      for (let n = 1; n < 100; n++) {
        const path = copyPath(document.path, n);
        let stamp: string | null;
        try {
          // An absent stamp: the copy never replaces a file of that name.
          stamp = bilingual
            ? await invoke("write_bilingual_file", { path, jpContent: text, ...engine(), expectedStamp: ABSENT })
            : await invoke("write_file_content", { path, content: text, expectedStamp: ABSENT });
        } catch (error) {
          if (failedWith(error, CHANGED_ON_DISK)) continue;
          window.alert(`保存に失敗しました: ${errorText(error)}`);
          return "failed";
        }
        const english = bilingual ? await readBack(path, stamp) : text;
        if (ed.documentRef.current !== document) return "skipped";
        const copy = documentAt(path);
        ed.setOpenDocument(copy);
        adopt(stamp, false);
        if (english !== null) base = english;
        if (ed.currentText() === text && ed.loadsRef.current === loads) ed.setSaved(true);
        const { recent, fileBrowser } = areasOf(areas);
        recent.markSeen(path, nowInSeconds());
        void recent.reload(rootPath());
        void fileBrowser.refreshFolder(beforeLastSlash(path));
        toast(`「${copy.name}」に保存しました`);
        return "saved";
      }
      window.alert(`保存に失敗しました: ${CHANGED_ON_DISK}`);
      return "failed";
    } finally {
      setBusy(false, "");
    }
  };

  // ---- unsaved edits ----

  const settleOnce = async (questions: (name: string) => Questions): Promise<Settled> => {
    const ed = editor();
    await ed.settleInput();
    const document = ed.documentRef.current;
    if (!document || openUnderWay) return "clean";
    const unsettled = () => ed.documentRef.current === document && (!ed.savedRef.current || missing() || conflict !== null);
    if (!unsettled()) return "clean";
    const gone = missing();
    const asked = gone ? deletedQuestions(document.name) : questions(document.name);
    // A change on disk is put to the person at once; a deleted file is made again only when they say so.
    const saving = conflict !== null || (!gone && settings.current.autoSave) || window.confirm(asked.save);
    if (saving) {
      const outcome = await save(gone && conflict === null ? "manual" : "flush");
      if (outcome === "kept") return "keep";
      if (!unsettled()) return "saved";
      // Typed into while it ran.
      if (outcome === "saved") return settleOnce(questions);
    }
    if (!unsettled()) return "clean";
    return window.confirm(asked.discard) ? "discard" : "keep";
  };

  /** One settling at a time: a second caller waits for the answer the first one got. */
  const settle = (questions: (name: string) => Questions): Promise<Settled> => {
    if (!settling) {
      settling = settleOnce(questions).finally(() => {
        settling = null;
      });
    }
    return settling;
  };

  // ---- opening ----

  /** The parent folder's listing; it becomes the root folder unless the file lies inside the root folder. */
  const showParentFolder = async (path: string, latest: () => boolean): Promise<boolean> => {
    const parent = await invoke("get_parent_path", { filePath: path });
    if (!latest()) return false;
    if (parent === null) return true;
    const root = rootPath();
    const asRoot = !root || !isInside(path, root);
    if (isFilesystemRoot(parent)) {
      if (asRoot) toast(WHOLE_FILESYSTEM_REFUSED);
      return true;
    }
    const tree = await invoke("get_directory_entries", { dirPath: parent });
    if (!latest()) return false;
    const rootNow = rootPath();
    areasOf(areas).fileBrowser.showFolder(parent, tree, !rootNow || !isInside(path, rootNow));
    return true;
  };

  /** Opens a document; alreadySettled when the caller has just settled unsaved edits itself. */
  const open = async (path: string, choice?: boolean, alreadySettled = false): Promise<boolean> => {
    const ticket = ++loadTicket;
    translationTicket++;
    const latest = () => ticket === loadTicket;
    const settled = alreadySettled ? "discard" : await settle(replacingQuestions);
    if (!latest()) return false;
    if (settled === "keep") {
      // Whatever this open took over (a badge switch) is dropped; its overlay and lock go too.
      release();
      return false;
    }
    const ed = editor();
    const previous = openUnderWay ? openUnderWay.previous : current();
    const under: OpenUnderWay = { ticket, previous, changedOutside: false };
    openUnderWay = under;
    const bilingual = choice ?? settings.current.bilingualMode;

    setBusy(true, LOADING);
    ed.setSaved(true);
    ed.setOpenDocument(documentAt(path));
    ed.setLocked(true);
    try {
      const read = await touchingDisk(() => invoke("read_file_with_stamp", { path }));
      if (!latest()) return false;
      let text = read.content;
      if (bilingual) {
        setBusy(true, LOADING_BILINGUAL);
        toast("英日読み支援で読み込み中...");
        text = await invoke("convert_en_to_jp", { enContent: read.content, ...engine() });
        if (!latest()) return false;
      }
      // In a folder the tree lists already, inside the root folder, the listing asked again cannot
      // move the root folder: the text is shown at once and the listing merges in when it comes.
      const { fileBrowser } = areasOf(areas);
      const root = rootPath();
      if (root && isInside(path, root) && fileBrowser.listings.has(beforeLastSlash(path))) {
        showParentFolder(path, latest).catch((error: unknown) => console.error("Failed to list the document's folder:", error));
      } else if (!(await showParentFolder(path, latest))) {
        return false;
      }
      openUnderWay = null;
      base = read.content;
      shownBilingual = bilingual;
      adopt(read.stamp, read.read_only);
      ed.replaceText(text);
      ed.setSaved(true);
      areasOf(areas).recent.markSeen(path);
      if (under.changedOutside) deferredCheck = true;
      return true;
    } catch (error) {
      if (latest()) {
        openUnderWay = null;
        restore(previous);
      }
      window.alert(`ファイルの読み込みに失敗しました: ${errorText(error)}`);
      return false;
    } finally {
      if (latest()) release();
    }
  };

  // ---- switching bilingual mode in place ----

  const switchBilingual = async () => {
    await editor().settleInput();
    // An open under way is dropped: what the editor shows is still the previous document.
    if (openUnderWay) {
      restore(openUnderWay.previous);
      openUnderWay = null;
    }
    const ed = editor();
    const document = ed.documentRef.current;
    if (!document) {
      loadTicket++;
      release();
      return;
    }
    const turningOn = !shownBilingual;
    const ticket = ++translationTicket;
    loadTicket++;
    const owner = () => ticket === translationTicket;
    const fresh = () => owner() && ed.documentRef.current === document;
    // Ownership is the ticket's: nobody else took over the overlay and the lock.
    const text = ed.currentText();
    const saved = ed.savedRef.current;
    ed.setLocked(true);
    setBusy(true, turningOn ? "表示を日本語に翻訳しています..." : "表示を英語に翻訳しています...");
    toast(turningOn ? "表示を日本語に切り替え中..." : "表示を英語に切り替え中...");
    try {
      if (turningOn) {
        const japanese = await invoke("convert_en_to_jp", { enContent: text, ...engine() });
        if (!fresh()) return;
        deps.updateSetting("bilingualMode", true);
        base = text;
        shownBilingual = true;
        ed.replaceText(japanese);
        toast("読み支援をONにしました (日本語表示)");
      } else {
        const english = await invoke("convert_jp_to_en", { jpContent: text, existingEnContent: base, ...engine() });
        if (!fresh()) return;
        deps.updateSetting("bilingualMode", false);
        base = english;
        shownBilingual = false;
        ed.replaceText(english);
        toast("原文編集モードに切り替えました");
      }
      // Nothing was written: edits made before the switch still count as unsaved.
      ed.setSaved(saved);
    } catch (error) {
      window.alert(`翻訳の切り替えに失敗しました: ${errorText(error)}`);
    } finally {
      if (owner()) release();
    }
  };

  // ---- changes on disk ----

  // The person asked for the file's text: a failure is said. A reload of their own accord only goes
  // to the console, as the next check tries again.
  const reportFailedRead = (error: unknown) => {
    console.error("Failed to reload the changed file:", error);
    toast(`ファイルの読み込みに失敗しました: ${errorText(error)}`);
  };
  const logFailedReload = (error: unknown) => console.error("Failed to reload file after remote edit:", error);

  /**
   * Compares the file with the stamp the editor holds. Its read-only state is taken over, a deletion
   * is reported (once); a change is only answered, for the caller to act on. Null when the check
   * failed or a read, write or other document overtook it.
   */
  const inspect = async (document: OpenDocument): Promise<FileStampCheck | null> => {
    const ed = editor();
    const known = disk.stamp;
    const epoch = diskEpoch;
    if (known === null) return null;
    let seen: FileStampCheck;
    try {
      seen = await invoke("check_file_stamp", { path: document.path, stamp: known });
    } catch (error) {
      console.warn("Failed to check the open document's file:", error);
      return null;
    }
    if (ed.documentRef.current !== document || epoch !== diskEpoch || disk.stamp !== known) return null;
    // A touched file keeps its content: its new stamp spares the next check a read.
    disk = { stamp: seen.state === "changed" ? known : seen.stamp, readOnly: seen.read_only };
    if (seen.state === "missing") toast(deletedOnDisk(document.name));
    publish();
    return seen;
  };

  async function checkDisk(): Promise<void> {
    const ed = editor();
    const document = ed.documentRef.current;
    if (!document || checking || diskBusy > 0 || checksHeld > 0 || openUnderWay || settling || conflict !== null) return;
    if (ed.lockedRef.current) {
      // A badge switch is converting the text: look once it is done.
      deferredCheck = true;
      return;
    }
    checking = true;
    // A remote save announced before this check began is what it finds, if anything.
    const remote = remoteChange;
    remoteChange = false;
    try {
      const seen = await inspect(document);
      if (seen?.state !== "changed") return;
      // Keys still on their way decide whether there are edits to ask about.
      await ed.settleInput();
      if (ed.documentRef.current !== document || conflict !== null) return;
      if (ed.savedRef.current) {
        await reload(document, remote ? REMOTE_CHANGE_LOADED : OUTSIDE_CHANGE_LOADED, logFailedReload, false);
      } else {
        // Neither side is dropped unasked.
        conflict = seen.stamp;
        publish();
        void save("conflict");
      }
    } finally {
      checking = false;
    }
  }

  /**
   * Reads the open document again and shows the file's text. takeOver: the person chose the file's
   * text, so the editors take no input meanwhile; otherwise text typed meanwhile stands against the
   * new file and the person is asked. False when nothing was shown.
   */
  async function reload(
    document: OpenDocument,
    notice: string | null,
    failed: (error: unknown) => void,
    takeOver: boolean,
  ): Promise<boolean> {
    const ed = editor();
    const ticket = loadTicket;
    const stale = () => ed.documentRef.current !== document || ticket !== loadTicket;
    const text = ed.currentText();
    const loads = ed.loadsRef.current;
    const bilingual = shownBilingual;
    if (takeOver) {
      ed.setLocked(true);
      setBusy(true, bilingual ? LOADING_BILINGUAL : LOADING);
    }
    try {
      const read = await touchingDisk(() => invoke("read_file_with_stamp", { path: document.path }));
      if (stale()) return false;
      let shown = read.content;
      if (bilingual) {
        shown = await invoke("convert_en_to_jp", { enContent: read.content, ...engine() });
        if (stale()) return false;
      }
      if (!takeOver) {
        if (ed.lockedRef.current) {
          deferredCheck = true;
          return false;
        }
        if (ed.currentText() !== text || ed.loadsRef.current !== loads || bilingual !== shownBilingual) {
          // Typed into (or converted) while the file was read.
          conflict = read.stamp;
          publish();
          void save("conflict");
          return false;
        }
      }
      base = read.content;
      adopt(read.stamp, read.read_only);
      // One undoable step: text given up for the file's can still be had back.
      ed.replaceText(shown, { keepHistory: true });
      ed.setSaved(true);
      const { recent } = areasOf(areas);
      recent.markSeen(document.path, nowInSeconds());
      void recent.reload(rootPath());
      if (notice) toast(notice);
      return true;
    } catch (error) {
      failed(error);
      return false;
    } finally {
      if (takeOver && ticket === loadTicket) {
        ed.setLocked(false);
        setBusy(false, "");
      }
    }
  }

  function reloadAfterOutsideChange(path: string) {
    const ed = editor();
    const document = ed.documentRef.current;
    if (!document || document.path !== path) return;
    remoteChange = true;
    if (openUnderWay) {
      openUnderWay.changedOutside = true;
      return;
    }
    void checkDisk();
  }

  // ---- dialogs and the start-up argument ----

  const openFileDialog = async () => {
    let path: string | null;
    try {
      path = await invoke("select_file_dialog", {});
    } catch (error) {
      window.alert(`ファイルオープンダイアログのエラー: ${errorText(error)}`);
      return;
    }
    if (path) await open(path);
  };

  const openFolderDialog = async () => {
    let path: string | null;
    try {
      path = await invoke("select_folder_dialog", {});
    } catch (error) {
      window.alert(`フォルダオープンダイアログのエラー: ${errorText(error)}`);
      return;
    }
    if (path && (await areasOf(areas).fileBrowser.makeRootFolder(path))) toast("フォルダをルートとして開きました");
  };

  const handleStartupArgument = async () => {
    try {
      const argument = await invoke("get_cli_args", {});
      if (!argument) return;
      const report = await invoke("resolve_path_type", { inputPath: argument, baseDir: "" });
      if (!report.exists) return;
      if (report.path_type === "directory" || report.path_type === "filesystem_root") {
        await areasOf(areas).fileBrowser.makeRootFolder(report.resolved_path);
      } else {
        await open(report.resolved_path);
      }
    } catch (error) {
      console.error("Failed to read CLI arguments:", error);
    }
  };

  const flushOrAsk = async () => (await settle(replacingQuestions)) !== "keep";

  return {
    save: (silent) => void save(silent ? "auto" : "manual"),
    openFileDialog: () => void openFileDialog(),
    openFolderDialog: () => void openFolderDialog(),
    open: (path, bilingual) => open(path, bilingual),
    reloadAfterOutsideChange,
    checkDisk: () => void checkDisk(),
    holdDiskChecks() {
      checksHeld++;
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        checksHeld--;
        void checkDisk();
      };
    },
    async reloadAfterPatch(path, givenUp) {
      const ed = editor();
      const document = ed.documentRef.current;
      if (!document || document.path !== path) return;
      if (openUnderWay) {
        openUnderWay.changedOutside = true;
        return;
      }
      if (ed.lockedRef.current) {
        deferredCheck = true;
        return;
      }
      // Edits other than those given up for the patch: the check once the patch is through puts the
      // choice to the person, as for any change on disk.
      if (!ed.savedRef.current && ed.currentText() !== givenUp) return;
      await reload(document, null, reportFailedRead, false);
    },
    handleStartupArgument: () => void handleStartupArgument(),
    switchBilingual: () => void switchBilingual(),
    flushOrAsk,
    async closeSettings() {
      if ((await settle(replacingQuestions)) === "keep") return false;
      toast("設定を適用しました");
      const document = editor().documentRef.current;
      if (document) void open(document.path, settings.current.bilingualMode, true);
      return true;
    },
    async restart() {
      if (!(await flushOrAsk())) return false;
      await restartApp();
      return true;
    },
    hasUnsavedEdits() {
      const ed = editor();
      return ed.documentRef.current !== null && (!ed.savedRef.current || missing() || conflict !== null);
    },
    async quit() {
      if (!(await flushOrAsk())) return false;
      await exitApp(0);
      return true;
    },
  };
}

/**
 * The document flows, and auto-save: while it is on, a document is open and the text is unsaved, a
 * save runs 1,500 ms after the last change of the text, the setting, the document or the saved mark.
 * The open document's file is checked for changes made by others.
 */
export function useDocuments(areas: AreasRef, deps: Omit<DocumentDeps, "areas"> & { editor: Editor }): DocumentFlows {
  const depsRef = useRef(deps);
  depsRef.current = deps;
  const [flows] = useState(() =>
    documentFlows({
      areas,
      settings: deps.settings,
      updateSetting: (key, value) => depsRef.current.updateSetting(key, value),
      geminiApiKey: deps.geminiApiKey,
      showToast: deps.showToast,
      setBusy: (visible, text) => depsRef.current.setBusy(visible, text),
      setDiskStatus: (status) => depsRef.current.setDiskStatus(status),
      askConflict: (name) => depsRef.current.askConflict(name),
    }),
  );

  const { openDocument, saved, onTextChange } = deps.editor;
  const autoSave = deps.settings.current.autoSave;
  useEffect(() => {
    if (!autoSave || !openDocument || saved) return;
    let timer = setTimeout(() => flows.save(true), AUTO_SAVE_MS);
    // Every key starts the wait anew, without drawing the page again.
    const stop = onTextChange(() => {
      clearTimeout(timer);
      timer = setTimeout(() => flows.save(true), AUTO_SAVE_MS);
    });
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [flows, autoSave, openDocument, saved, onTextChange]);

  // Another program may change the open document's file at any time: it is looked at every second
  // and whenever the window comes back to the front.
  useEffect(() => {
    if (!openDocument || !isInsideShell()) return;
    const timer = setInterval(() => flows.checkDisk(), DISK_CHECK_MS);
    const onFocus = () => flows.checkDisk();
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [flows, openDocument]);

  // Closing the window or quitting asks the page first: the shell sends a beforeunload event. With
  // unsaved edits the close is held back, the edits are saved or the person is asked as before an
  // open, and then the application ends, so no close loses typed text.
  useEffect(() => {
    if (!isInsideShell()) return;
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      // Keys still arriving may be edits: the quit waits for them.
      if (!flows.hasUnsavedEdits() && !inputPending()) return;
      event.preventDefault();
      setTimeout(() => {
        flows.quit().catch((error: unknown) => console.error("Failed to quit:", error));
      }, 0);
    };
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => window.removeEventListener("beforeunload", onBeforeUnload);
  }, [flows]);

  return flows;
}
