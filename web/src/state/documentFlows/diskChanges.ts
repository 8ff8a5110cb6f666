import { errorText, invoke } from "../../bridge";
import type { FileStampCheck } from "../../generated/bridge";
import type { OpenDocument } from "../editor";
import { nowInSeconds } from "../recentChanges";
import {
  adopt,
  deletedOnDisk,
  editorOf,
  engine,
  LOADING,
  LOADING_BILINGUAL,
  OUTSIDE_CHANGE_LOADED,
  publish,
  REMOTE_CHANGE_LOADED,
  rootPath,
  toast,
  touchingDisk,
  type DocumentSession,
} from "./session";

// The person asked for the file's text: a failure is said. A reload of their own accord only goes
// to the console, as the next check tries again.
export const reportFailedRead = (s: DocumentSession) => (error: unknown) => {
  console.error("Failed to reload the changed file:", error);
  toast(s, `ファイルの読み込みに失敗しました: ${errorText(error)}`);
};
const logFailedReload = (error: unknown) => console.error("Failed to reload file after remote edit:", error);

/**
 * Compares the file with the stamp the editor holds. Its read-only state is taken over, a deletion
 * is reported (once); a change is only answered, for the caller to act on. Null when the check
 * failed or a read, write or other document overtook it.
 */
export async function inspect(s: DocumentSession, document: OpenDocument): Promise<FileStampCheck | null> {
  const ed = editorOf(s);
  const known = s.disk.stamp;
  const epoch = s.diskEpoch;
  if (known === null) return null;
  let seen: FileStampCheck;
  try {
    seen = await invoke("check_file_stamp", { path: document.path, stamp: known });
  } catch (error) {
    console.warn("Failed to check the open document's file:", error);
    return null;
  }
  if (ed.now().openDocument !== document || epoch !== s.diskEpoch || s.disk.stamp !== known) return null;
  // A touched file keeps its content: its new stamp spares the next check a read.
  s.disk = { stamp: seen.state === "changed" ? known : seen.stamp, readOnly: seen.read_only };
  if (seen.state === "missing") toast(s, deletedOnDisk(document.name));
  publish(s);
  return seen;
}

/** A change found under unsaved edits: neither side is dropped unasked. */
function standOff(s: DocumentSession, stamp: string) {
  s.conflict = stamp;
  publish(s);
  void s.save("conflict");
}

/**
 * Compares the open document's file with what the editor last read or wrote: a change reloads an
 * unedited document, and over unsaved edits asks the person what to keep.
 */
export async function checkDisk(s: DocumentSession): Promise<void> {
  const ed = editorOf(s);
  const document = ed.now().openDocument;
  if (!document || s.checking || s.diskBusy > 0 || s.checksHeld > 0 || s.openUnderWay || s.settling || s.conflict !== null) {
    return;
  }
  if (ed.now().locked) {
    // A badge switch is converting the text: look once it is done.
    s.deferredCheck = true;
    return;
  }
  s.checking = true;
  // A remote save announced before this check began is what it finds, if anything.
  const remote = s.remoteChange;
  s.remoteChange = false;
  try {
    const seen = await inspect(s, document);
    if (seen?.state !== "changed") return;
    // Keys still on their way decide whether there are edits to ask about.
    await ed.settleInput();
    if (ed.now().openDocument !== document || s.conflict !== null) return;
    if (ed.now().saved) {
      await reload(s, document, remote ? REMOTE_CHANGE_LOADED : OUTSIDE_CHANGE_LOADED, logFailedReload, false);
    } else {
      standOff(s, seen.stamp);
    }
  } finally {
    s.checking = false;
  }
}

/**
 * Reads the open document again and shows the file's text. takeOver: the person chose the file's
 * text, so the editors take no input meanwhile; otherwise text typed meanwhile stands against the
 * new file and the person is asked. False when nothing was shown.
 */
export async function reload(
  s: DocumentSession,
  document: OpenDocument,
  notice: string | null,
  failed: (error: unknown) => void,
  takeOver: boolean,
): Promise<boolean> {
  const ed = editorOf(s);
  const noOpenSince = s.opens.watch();
  const stale = () => ed.now().openDocument !== document || !noOpenSince();
  const text = ed.currentText();
  const loads = ed.now().loads;
  const bilingual = s.shownBilingual;
  if (takeOver) {
    ed.setLocked(true);
    s.deps.setBusy(true, bilingual ? LOADING_BILINGUAL : LOADING);
  }
  try {
    const read = await touchingDisk(s, () => invoke("read_file_with_stamp", { path: document.path }));
    if (stale()) return false;
    let shown = read.content;
    if (bilingual) {
      shown = await invoke("convert_en_to_jp", { enContent: read.content, ...engine(s) });
      if (stale()) return false;
    }
    if (!takeOver) {
      if (ed.now().locked) {
        s.deferredCheck = true;
        return false;
      }
      if (ed.currentText() !== text || ed.now().loads !== loads || bilingual !== s.shownBilingual) {
        // Typed into (or converted) while the file was read.
        standOff(s, read.stamp);
        return false;
      }
    }
    s.base = read.content;
    adopt(s, read.stamp, read.read_only);
    // One undoable step: text given up for the file's can still be had back.
    ed.replaceText(shown, { keepHistory: true });
    ed.setSaved(true);
    const { recent } = s.deps;
    recent.markSeen(document.path, nowInSeconds());
    void recent.reload(rootPath(s));
    if (notice) toast(s, notice);
    return true;
  } catch (error) {
    failed(error);
    return false;
  } finally {
    if (takeOver && noOpenSince()) {
      ed.setLocked(false);
      s.deps.setBusy(false, "");
    }
  }
}

/** The remote access server saved this file. */
export function reloadAfterOutsideChange(s: DocumentSession, path: string) {
  const document = editorOf(s).now().openDocument;
  if (!document || document.path !== path) return;
  s.remoteChange = true;
  if (s.openUnderWay) {
    s.openUnderWay.changedOutside = true;
    return;
  }
  void checkDisk(s);
}

/**
 * An approved patch changed the open document's file: reads it again as an outside change does.
 * givenUp is the unsaved text the person already chose to give up before the patch.
 */
export async function reloadAfterPatch(s: DocumentSession, path: string, givenUp: string | null) {
  const ed = editorOf(s);
  const document = ed.now().openDocument;
  if (!document || document.path !== path) return;
  if (s.openUnderWay) {
    s.openUnderWay.changedOutside = true;
    return;
  }
  if (ed.now().locked) {
    s.deferredCheck = true;
    return;
  }
  // Edits other than those given up for the patch: the check once the patch is through puts the
  // choice to the person, as for any change on disk.
  if (!ed.now().saved && ed.currentText() !== givenUp) return;
  await reload(s, document, null, reportFailedRead(s), false);
}

/** Holds the checks while the page itself changes the open document's file; call the result to go on. */
export function holdDiskChecks(s: DocumentSession): () => void {
  s.checksHeld++;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    s.checksHeld--;
    void checkDisk(s);
  };
}
