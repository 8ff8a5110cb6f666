import { errorText, failedWith, invoke } from "../../bridge";
import { beforeLastSlash, copyPath, lastComponent } from "../../files/paths";
import { documentAt, type OpenDocument } from "../editor";
import { nowInSeconds } from "../recentChanges";
import { inspect, reload, reportFailedRead } from "./diskChanges";
import {
  ABSENT,
  adopt,
  autoSaveFailed,
  CHANGED_ON_DISK,
  editorOf,
  engine,
  missing,
  OUTSIDE_CHANGE_LOADED,
  publish,
  readBack,
  rootPath,
  SAVING,
  SAVING_BILINGUAL,
  toast,
  touchingDisk,
  type DocumentSession,
  type SaveMode,
  type SaveOutcome,
} from "./session";

/**
 * Saves the open document, one save after another. The text is taken when the save starts; every
 * write is checked by the native side against the stamp of what the editor last read or wrote.
 */
export function save(s: DocumentSession, mode: SaveMode): Promise<SaveOutcome> {
  const document = editorOf(s).now().openDocument;
  if (!document) return Promise.resolve("skipped");
  const run = s.saveChain.then(() => runSave(s, document, mode));
  s.saveChain = run.catch(() => undefined);
  return run;
}

async function runSave(s: DocumentSession, document: OpenDocument, mode: SaveMode): Promise<SaveOutcome> {
  const ed = editorOf(s);
  // Keys still on their way belong in what is written (Ctrl+S overtakes them).
  await ed.settleInput();
  // During an open the editor still shows the previous document's text: never written under the new path.
  if (ed.now().openDocument !== document || s.openUnderWay) return "skipped";
  if (s.conflict !== null) return mode === "auto" ? "skipped" : resolveConflict(s, document);
  if (mode === "conflict") return "skipped";
  // A deleted file is made again only by the person's own save.
  if (missing(s) && mode !== "manual") return "skipped";
  if (mode !== "manual" && ed.now().saved) return "saved";
  return writeOpenDocument(s, document, mode);
}

/** The editor's text as a save takes it, and the rendering it is shown in. */
interface Taken {
  text: string;
  loads: number;
  bilingual: boolean;
}

const take = (s: DocumentSession): Taken => ({
  text: editorOf(s).currentText(),
  loads: editorOf(s).now().loads,
  bilingual: s.shownBilingual,
});

/**
 * Writes the taken text to path. The native save refuses it unless the file's stamp is expectedStamp;
 * in bilingual mode it also refuses blocks the engine cannot translate, so no Japanese ever lands in
 * the English file.
 */
function writeTaken(s: DocumentSession, path: string, taken: Taken, expectedStamp: string | undefined): Promise<string | null> {
  return taken.bilingual
    ? invoke("write_bilingual_file", { path, jpContent: taken.text, ...engine(s), expectedStamp })
    : invoke("write_file_content", { path, content: taken.text, expectedStamp });
}

/**
 * The taken text is on disk at path with this stamp: unless another document is open by now (false),
 * path is the open document, the editor's base is what was written, and the saved mark is set when
 * nothing was typed meanwhile.
 */
async function adoptWritten(
  s: DocumentSession,
  document: OpenDocument,
  path: string,
  stamp: string | null,
  taken: Taken,
): Promise<boolean> {
  const english = taken.bilingual ? await readBack(path, stamp) : taken.text;
  const ed = editorOf(s);
  if (ed.now().openDocument !== document) return false;
  if (path !== document.path) ed.setOpenDocument(documentAt(path));
  adopt(s, stamp, false);
  if (english !== null) s.base = english;
  // Edits typed while the save ran are not in the file: they keep counting as unsaved.
  if (ed.currentText() === taken.text && ed.now().loads === taken.loads) ed.setSaved(true);
  const { recent } = s.deps;
  recent.markSeen(path, nowInSeconds());
  void recent.reload(rootPath(s));
  return true;
}

async function writeOpenDocument(s: DocumentSession, document: OpenDocument, mode: SaveMode, retried = false): Promise<SaveOutcome> {
  const ed = editorOf(s);
  const taken = take(s);
  const visible = mode === "manual";
  if (visible) {
    s.deps.setBusy(true, taken.bilingual ? SAVING_BILINGUAL : SAVING);
    if (taken.bilingual) toast(s, "読み支援の内容を英語本文として保存中...");
  }
  try {
    const stamp = await touchingDisk(s, () => writeTaken(s, document.path, taken, s.disk.stamp ?? undefined));
    if (!(await adoptWritten(s, document, document.path, stamp, taken))) return "skipped";
    s.autoSaveFailureShown = false;
    if (visible) {
      s.deps.rebuildIndex(rootPath(s));
      toast(s, "ファイルを保存しました");
    }
    return "saved";
  } catch (error) {
    if (!failedWith(error, CHANGED_ON_DISK) || ed.now().openDocument !== document) {
      if (mode === "auto") {
        console.error("Auto-save failed:", error);
        // Said once; again only after a save went through.
        if (!s.autoSaveFailureShown) toast(s, autoSaveFailed(error));
        s.autoSaveFailureShown = true;
      } else {
        window.alert(`保存に失敗しました: ${errorText(error)}`);
      }
      return "failed";
    }
  } finally {
    if (visible && ed.now().openDocument === document) s.deps.setBusy(false, "");
  }
  return changedUnderSave(s, document, mode, retried);
}

/** A save was refused: the file changed since it was last read or written. */
async function changedUnderSave(s: DocumentSession, document: OpenDocument, mode: SaveMode, retried: boolean): Promise<SaveOutcome> {
  const seen = await inspect(s, document);
  if (!seen) return "failed";
  if (seen.state === "changed") {
    s.conflict = seen.stamp;
    publish(s);
    return resolveConflict(s, document);
  }
  // Changed and back again meanwhile: try once more. A deletion has been reported.
  if (seen.state === "unchanged" && !retried) return writeOpenDocument(s, document, mode, true);
  return "failed";
}

/** A change on disk under unsaved edits: puts the choice to the person; runs inside the save chain. */
async function resolveConflict(s: DocumentSession, document: OpenDocument): Promise<SaveOutcome> {
  const choice = await s.deps.askConflict(document.name);
  if (editorOf(s).now().openDocument !== document || s.conflict === null) return "skipped";
  switch (choice) {
    case "cancel":
      return "kept";
    case "theirs":
      return (await reload(s, document, OUTSIDE_CHANGE_LOADED, reportFailedRead(s), true)) ? "saved" : "failed";
    case "mine":
      // Seen now: the save goes over exactly this change, and over no later one.
      s.disk = { ...s.disk, stamp: s.conflict };
      s.conflict = null;
      publish(s);
      return writeOpenDocument(s, document, "manual");
    case "copy":
      return saveCopy(s, document);
  }
}

/** Writes the editor's text into a new file beside the document, which becomes the open document. */
async function saveCopy(s: DocumentSession, document: OpenDocument): Promise<SaveOutcome> {
  const taken = take(s);
  s.deps.setBusy(true, taken.bilingual ? SAVING_BILINGUAL : SAVING);
  try {
    for (let n = 1; n < 100; n++) {
      const path = copyPath(document.path, n);
      let stamp: string | null;
      try {
        // An absent stamp: the copy never replaces a file of that name.
        stamp = await writeTaken(s, path, taken, ABSENT);
      } catch (error) {
        if (failedWith(error, CHANGED_ON_DISK)) continue;
        window.alert(`保存に失敗しました: ${errorText(error)}`);
        return "failed";
      }
      if (!(await adoptWritten(s, document, path, stamp, taken))) return "skipped";
      void s.deps.fileBrowser.refreshFolder(beforeLastSlash(path));
      toast(s, `「${lastComponent(path)}」に保存しました`);
      return "saved";
    }
    window.alert(`保存に失敗しました: ${CHANGED_ON_DISK}`);
    return "failed";
  } finally {
    s.deps.setBusy(false, "");
  }
}
