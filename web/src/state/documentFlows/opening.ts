import { errorText, invoke } from "../../bridge";
import { compactTree } from "../../files/entries";
import { beforeLastSlash, isFilesystemRoot, isInside, WHOLE_FILESYSTEM_REFUSED } from "../../files/paths";
import type { StillLatest } from "../../latestOnly";
import { documentAt } from "../editor";
import { settle } from "./settling";
import {
  adopt,
  editorOf,
  engine,
  LOADING,
  LOADING_BILINGUAL,
  release,
  restore,
  rootPath,
  snapshot,
  toast,
  touchingDisk,
  type DocumentSession,
  type OpenUnderWay,
} from "./session";

/**
 * The parent folder's listing; it becomes the root folder unless the file lies inside the root folder
 * or a root folder change began since the open did (rootUnchanged false): the person's later choice wins.
 */
async function showParentFolder(s: DocumentSession, path: string, latest: StillLatest, rootUnchanged: StillLatest): Promise<boolean> {
  const parent = await invoke("get_parent_path", { filePath: path });
  if (!latest()) return false;
  if (parent === null) return true;
  const root = rootPath(s);
  const asRoot = !root || !isInside(path, root);
  if (isFilesystemRoot(parent)) {
    if (asRoot) toast(s, WHOLE_FILESYSTEM_REFUSED);
    return true;
  }
  // Compact: a large folder's listing reaches the page in a quarter of the whole record's time.
  const tree = compactTree(await invoke("get_directory_compact", { dirPath: parent }));
  if (!latest()) return false;
  const rootNow = rootPath(s);
  s.deps.fileBrowser.showFolder(parent, tree, (!rootNow || !isInside(path, rootNow)) && rootUnchanged());
  return true;
}

/**
 * Opens a document, shown in bilingual mode when asked (the current mode without a choice); true once
 * shown. alreadySettled: the caller has just settled unsaved edits itself.
 */
export async function open(s: DocumentSession, path: string, choice?: boolean, alreadySettled = false): Promise<boolean> {
  const latest = s.opens.begin();
  const rootUnchanged = s.deps.fileBrowser.watchRoot();
  s.translations.drop();
  const settled = alreadySettled ? "discard" : await settle(s);
  if (!latest()) return false;
  if (settled === "keep") {
    // Whatever this open took over (a badge switch) is dropped; its overlay and lock go too.
    release(s);
    return false;
  }
  const ed = editorOf(s);
  const previous = s.openUnderWay ? s.openUnderWay.previous : snapshot(s);
  const under: OpenUnderWay = { previous, changedOutside: false };
  s.openUnderWay = under;
  const bilingual = choice ?? s.deps.settings().bilingualMode;

  s.deps.setBusy(true, LOADING);
  ed.setSaved(true);
  ed.setOpenDocument(documentAt(path));
  ed.setLocked(true);
  try {
    const read = await touchingDisk(s, () => invoke("read_file_with_stamp", { path }));
    if (!latest()) return false;
    let text = read.content;
    if (bilingual) {
      s.deps.setBusy(true, LOADING_BILINGUAL);
      toast(s, "英日読み支援で読み込み中...");
      text = await invoke("convert_en_to_jp", { enContent: read.content, ...engine(s) });
      if (!latest()) return false;
    }
    // In a folder the tree lists already, inside the root folder, the listing asked again cannot
    // move the root folder: the text is shown at once and the listing merges in when it comes.
    const { fileBrowser } = s.deps;
    const root = rootPath(s);
    if (root && isInside(path, root) && fileBrowser.now().listings.has(beforeLastSlash(path))) {
      showParentFolder(s, path, latest, rootUnchanged).catch((error: unknown) =>
        console.error("Failed to list the document's folder:", error),
      );
    } else if (!(await showParentFolder(s, path, latest, rootUnchanged))) {
      return false;
    }
    s.openUnderWay = null;
    s.base = read.content;
    s.shownBilingual = bilingual;
    adopt(s, read.stamp, read.read_only);
    ed.replaceText(text);
    ed.setSaved(true);
    s.deps.recent.markSeen(path);
    if (under.changedOutside) s.deferredCheck = true;
    return true;
  } catch (error) {
    if (latest()) {
      s.openUnderWay = null;
      restore(s, previous);
    }
    window.alert(`ファイルの読み込みに失敗しました: ${errorText(error)}`);
    return false;
  } finally {
    if (latest()) release(s);
  }
}
