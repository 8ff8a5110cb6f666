import { errorText, invoke } from "../../bridge";
import { open } from "./opening";
import { toast, type DocumentSession } from "./session";

export async function openFileDialog(s: DocumentSession) {
  let path: string | null;
  try {
    path = await invoke("select_file_dialog", {});
  } catch (error) {
    window.alert(`ファイルオープンダイアログのエラー: ${errorText(error)}`);
    return;
  }
  if (path) await open(s, path);
}

export async function openFolderDialog(s: DocumentSession) {
  let path: string | null;
  try {
    path = await invoke("select_folder_dialog", {});
  } catch (error) {
    window.alert(`フォルダオープンダイアログのエラー: ${errorText(error)}`);
    return;
  }
  if (path && (await s.deps.fileBrowser.makeRootFolder(path))) toast(s, "フォルダをルートとして開きました");
}

/**
 * The path the application was started with: a folder becomes the root folder, a file is opened. A
 * root folder the person chose while the argument was read is not replaced by the start-up folder.
 */
export async function handleStartupArgument(s: DocumentSession) {
  const rootUnchanged = s.deps.fileBrowser.watchRoot();
  try {
    const argument = await invoke("get_cli_args", {});
    if (!argument) return;
    const report = await invoke("resolve_path_type", { inputPath: argument, baseDir: "" });
    if (!report.exists) return;
    if (report.path_type === "directory" || report.path_type === "filesystem_root") {
      if (rootUnchanged()) await s.deps.fileBrowser.makeRootFolder(report.resolved_path);
    } else {
      await open(s, report.resolved_path);
    }
  } catch (error) {
    console.error("Failed to read CLI arguments:", error);
  }
}
