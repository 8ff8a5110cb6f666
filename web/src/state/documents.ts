import { useEffect, useRef, useState, type RefObject } from "react";
import { exitApp, invoke, isInsideShell, restartApp } from "../bridge";
import type { DirectoryTree } from "../files/entries";
import { beforeLastSlash, isFilesystemRoot, isInside, WHOLE_FILESYSTEM_REFUSED } from "../files/paths";
import type { StoredSettings } from "../settings";
import { areasOf, type AreasRef } from "./areas";
import { documentAt, type Editor, type OpenDocument } from "./editor";
import { nowInSeconds } from "./recentChanges";
import type { UpdateSetting } from "./storedSettings";

export const AUTO_SAVE_MS = 1500;

export const LOADING = "ファイルを読み込んでいます...";
export const LOADING_BILINGUAL =
  "Appleオンデバイス翻訳エンジンでドキュメントを日英・英日翻訳しながら読み込んでいます。数秒〜数分かかる場合があります...";
export const SAVING = "ファイルを保存しています...";
export const SAVING_BILINGUAL = "Appleオンデバイス翻訳エンジンでドキュメントを英語化して保存しています...";

/** The answer of `resolve_path_type`. */
export interface PathTypeReport {
  exists: boolean;
  path_type: string;
  resolved_path: string;
}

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
  /** The open document has edits not on disk. */
  hasUnsavedEdits(): boolean;
  /** Ends the application once unsaved edits are saved or given up; false when the person kept them. */
  quit(): Promise<boolean>;
}

type SaveMode = "manual" | "auto" | "flush";
type SaveOutcome = "saved" | "failed" | "skipped";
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

const outsideChangeQuestions = (name: string): Questions => ({
  save: `「${name}」が外部で保存されました。\n未保存の変更で上書き保存しますか？`,
  discard: `「${name}」の未保存の変更を破棄して、外部で保存された内容を読み込みますか？`,
});

/** How the open document is read again after its file changed on disk. */
interface Reload {
  /** The toast once the new text is shown. */
  notice: string | null;
  /** Unsaved text the person already chose to give up: replaced without asking again. */
  givenUp: string | null;
  failed(error: unknown): void;
}

const OUTSIDE_CHANGE: Reload = {
  notice: "リモートで保存された変更を読み込みました",
  givenUp: null,
  failed: (error) => console.error("Failed to reload file after remote edit:", error),
};

export const SAVED_OVER_OUTSIDE_CHANGE = "未保存の変更を保存しました (外部で保存された内容は上書きされました)";

/** The editing state that an open replaces and a failed open puts back. */
interface Snapshot {
  document: OpenDocument | null;
  saved: boolean;
  base: string;
  bilingual: boolean;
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
}

/**
 * The flows, made once per page. Opens are ordered by the load ticket and badge switches by the
 * translation ticket, each advancing the other's; every flow compares the open document after each
 * awaited command with the one it started for. Saves run one after another.
 */
export function documentFlows(deps: DocumentDeps): DocumentFlows {
  const { areas, settings, setBusy } = deps;
  let loadTicket = 0;
  let translationTicket = 0;
  // The English text of the open document as last read or written.
  let base = "";
  // Whether the editor text is the Japanese view (saved back as English) or the file's own text.
  let shownBilingual = false;
  let openUnderWay: OpenUnderWay | null = null;
  let saveChain: Promise<unknown> = Promise.resolve();
  let settling: Promise<Settled> | null = null;
  let deferredReload = false;

  const editor = (): Editor => areasOf(areas).editor;
  const toast = (message: string) => deps.showToast.current(message);
  const rootPath = () => areasOf(areas).fileBrowser.rootFolder?.path ?? null;
  const engine = () => ({ engine: settings.current.translationEngine, apiKey: deps.geminiApiKey.current });

  /** The busy overlay and the editors' lock, given back by the operation that still owns them. */
  const release = () => {
    setBusy(false, "");
    editor().setLocked(false);
    if (deferredReload) {
      deferredReload = false;
      const open = editor().documentRef.current;
      if (open) void reloadAfterOutsideChange(open.path);
    }
  };

  const restore = (snapshot: Snapshot) => {
    const ed = editor();
    ed.setOpenDocument(snapshot.document);
    ed.setSaved(snapshot.saved);
    base = snapshot.base;
    shownBilingual = snapshot.bilingual;
  };

  const current = (): Snapshot => {
    const ed = editor();
    return { document: ed.documentRef.current, saved: ed.savedRef.current, base, bilingual: shownBilingual };
  };

  // ---- saving ----

  const runSave = async (document: OpenDocument, mode: SaveMode): Promise<SaveOutcome> => {
    const ed = editor();
    // During an open the editor still shows the previous document's text: never written under the new path.
    if (ed.documentRef.current !== document || openUnderWay) return "skipped";
    if (mode !== "manual" && ed.savedRef.current) return "saved";
    const text = ed.textRef.current;
    const loads = ed.loadsRef.current;
    const bilingual = shownBilingual;
    const visible = mode === "manual";
    if (visible) {
      setBusy(true, bilingual ? SAVING_BILINGUAL : SAVING);
      if (bilingual) toast("読み支援の内容を英語本文として保存中...");
    }
    try {
      let english: string | null = text;
      if (bilingual) {
        // The native save refuses blocks the engine cannot translate and a file changed meanwhile,
        // so no Japanese ever lands in the English file.
        await invoke<null>("write_bilingual_file", { path: document.path, jpContent: text, ...engine() });
        english = await readBack(document.path);
      } else {
        await invoke<null>("write_file_content", { path: document.path, content: text });
      }
      if (ed.documentRef.current !== document) return "skipped";
      if (english !== null) base = english;
      // Edits typed while the save ran are not in the file: they keep counting as unsaved.
      if (ed.textRef.current === text && ed.loadsRef.current === loads) ed.setSaved(true);
      const { recent, searchIndex } = areasOf(areas);
      recent.markSeen(document.path, nowInSeconds());
      void recent.reload(rootPath());
      if (visible) {
        void searchIndex.rebuild(rootPath());
        toast("ファイルを保存しました");
      }
      return "saved";
    } catch (error) {
      if (mode === "auto") console.error("Auto-save failed:", error);
      else window.alert(`保存に失敗しました: ${error}`);
      return "failed";
    } finally {
      if (visible && ed.documentRef.current === document) setBusy(false, "");
    }
  };

  /** The English that a bilingual save wrote, or null (the base stays) when it cannot be read back. */
  const readBack = async (path: string): Promise<string | null> => {
    try {
      return await invoke<string>("read_file_content", { path });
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

  // ---- unsaved edits ----

  const settleOnce = async (questions: (name: string) => Questions): Promise<Settled> => {
    const ed = editor();
    const document = ed.documentRef.current;
    if (!document || ed.savedRef.current || openUnderWay) return "clean";
    const asked = questions(document.name);
    const stillUnsaved = () => ed.documentRef.current === document && !ed.savedRef.current;
    if (settings.current.autoSave || window.confirm(asked.save)) {
      const outcome = await save("flush");
      if (!stillUnsaved()) return "saved";
      // Failed (already reported), or typed into while it ran.
      if (outcome === "saved") return settleOnce(questions);
    }
    if (!stillUnsaved()) return "clean";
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
    const parent = await invoke<string | null>("get_parent_path", { filePath: path });
    if (!latest()) return false;
    if (parent === null) return true;
    const root = rootPath();
    const asRoot = !root || !isInside(path, root);
    if (isFilesystemRoot(parent)) {
      if (asRoot) toast(WHOLE_FILESYSTEM_REFUSED);
      return true;
    }
    const tree = await invoke<DirectoryTree>("get_directory_entries", { dirPath: parent });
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
      const read = await invoke<string>("read_file_content", { path });
      if (!latest()) return false;
      let text = read;
      if (bilingual) {
        setBusy(true, LOADING_BILINGUAL);
        toast("英日読み支援で読み込み中...");
        text = await invoke<string>("convert_en_to_jp", { enContent: read, ...engine() });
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
      base = read;
      shownBilingual = bilingual;
      ed.replaceText(text);
      ed.setSaved(true);
      areasOf(areas).recent.markSeen(path);
      if (under.changedOutside) deferredReload = true;
      return true;
    } catch (error) {
      if (latest()) {
        openUnderWay = null;
        restore(previous);
      }
      window.alert(`ファイルの読み込みに失敗しました: ${error}`);
      return false;
    } finally {
      if (latest()) release();
    }
  };

  // ---- switching bilingual mode in place ----

  const switchBilingual = async () => {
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
    const text = ed.textRef.current;
    const saved = ed.savedRef.current;
    ed.setLocked(true);
    setBusy(true, turningOn ? "表示を日本語に翻訳しています..." : "表示を英語に翻訳しています...");
    toast(turningOn ? "表示を日本語に切り替え中..." : "表示を英語に切り替え中...");
    try {
      if (turningOn) {
        const japanese = await invoke<string>("convert_en_to_jp", { enContent: text, ...engine() });
        if (!fresh()) return;
        deps.updateSetting("bilingualMode", true);
        base = text;
        shownBilingual = true;
        ed.replaceText(japanese);
        toast("読み支援をONにしました (日本語表示)");
      } else {
        const english = await invoke<string>("convert_jp_to_en", { jpContent: text, existingEnContent: base, ...engine() });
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
      window.alert(`翻訳の切り替えに失敗しました: ${error}`);
    } finally {
      if (owner()) release();
    }
  };

  // ---- outside changes ----

  function reloadAfterOutsideChange(path: string): Promise<void> {
    return reloadFromDisk(path, OUTSIDE_CHANGE);
  }

  /** Reads the open document again after a change on disk; see `Reload`. */
  async function reloadFromDisk(path: string, how: Reload): Promise<void> {
    const ed = editor();
    const document = ed.documentRef.current;
    if (!document || document.path !== path) return;
    if (openUnderWay) {
      openUnderWay.changedOutside = true;
      return;
    }
    if (ed.lockedRef.current) {
      // A badge switch is converting the text: read the file once it is done.
      deferredReload = true;
      return;
    }
    if (how.givenUp === null || ed.savedRef.current || ed.textRef.current !== how.givenUp) {
      const settled = await settle(outsideChangeQuestions);
      if (settled === "keep") return;
      if (settled === "saved") {
        if (ed.documentRef.current === document) toast(SAVED_OVER_OUTSIDE_CHANGE);
        return;
      }
    }
    const ticket = loadTicket;
    const stale = () => ed.documentRef.current !== document || ticket !== loadTicket;
    const text = ed.textRef.current;
    const loads = ed.loadsRef.current;
    const bilingual = shownBilingual;
    try {
      const read = await invoke<string>("read_file_content", { path });
      if (stale()) return;
      let shown = read;
      if (bilingual) {
        shown = await invoke<string>("convert_en_to_jp", { enContent: read, ...engine() });
        if (stale()) return;
      }
      if (ed.lockedRef.current) {
        deferredReload = true;
        return;
      }
      if (ed.textRef.current !== text || ed.loadsRef.current !== loads || bilingual !== shownBilingual) {
        // Typed into (or converted) while the file was read: settle those edits first.
        return reloadFromDisk(path, { ...how, givenUp: null });
      }
      base = read;
      ed.replaceText(shown);
      ed.setSaved(true);
      const { recent } = areasOf(areas);
      recent.markSeen(path, nowInSeconds());
      void recent.reload(rootPath());
      if (how.notice) toast(how.notice);
    } catch (error) {
      how.failed(error);
    }
  }

  // ---- dialogs and the start-up argument ----

  const openFileDialog = async () => {
    let path: string | null;
    try {
      path = await invoke<string | null>("select_file_dialog", {});
    } catch (error) {
      window.alert(`ファイルオープンダイアログのエラー: ${error}`);
      return;
    }
    if (path) await open(path);
  };

  const openFolderDialog = async () => {
    let path: string | null;
    try {
      path = await invoke<string | null>("select_folder_dialog", {});
    } catch (error) {
      window.alert(`フォルダオープンダイアログのエラー: ${error}`);
      return;
    }
    if (path && (await areasOf(areas).fileBrowser.makeRootFolder(path))) toast("フォルダをルートとして開きました");
  };

  const handleStartupArgument = async () => {
    try {
      const argument = await invoke<string | null>("get_cli_args", {});
      if (!argument) return;
      const report = await invoke<PathTypeReport>("resolve_path_type", { inputPath: argument, baseDir: "" });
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
    reloadAfterOutsideChange: (path) => void reloadAfterOutsideChange(path),
    reloadAfterPatch: (path, givenUp) =>
      reloadFromDisk(path, {
        notice: null,
        givenUp,
        failed: (error) => {
          console.error("Failed to reload file after patch:", error);
          toast(`ファイルの読み込みに失敗しました: ${error}`);
        },
      }),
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
      return ed.documentRef.current !== null && !ed.savedRef.current;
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
    }),
  );

  const { text, openDocument, saved } = deps.editor;
  const autoSave = deps.settings.current.autoSave;
  useEffect(() => {
    if (!autoSave || !openDocument || saved) return;
    const timer = setTimeout(() => flows.save(true), AUTO_SAVE_MS);
    return () => clearTimeout(timer);
  }, [flows, autoSave, openDocument, saved, text]);

  // Closing the window or quitting asks the page first: the shell sends a beforeunload event. With
  // unsaved edits the close is held back, the edits are saved or the person is asked as before an
  // open, and then the application ends, so no close loses typed text.
  useEffect(() => {
    if (!isInsideShell()) return;
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (!flows.hasUnsavedEdits()) return;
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
