import { FilePlus, FileText, FolderOpen, FolderPlus } from "lucide-react";
import type { FileBrowserArea } from "../state/fileBrowser";
import { useStore } from "../state/store";
import { withShortcut } from "../keyboard";

export interface FileBrowserActionsProps {
  browser: FileBrowserArea;
  onOpenFile(): void;
  onOpenFolder(): void;
}

/** The sticky panel's row of open buttons and, with a root folder, the new-item buttons. */
export function FileBrowserActions({ browser, onOpenFile, onOpenFolder }: FileBrowserActionsProps) {
  const root = useStore(browser.store, (s) => s.rootFolder);
  return (
    <div className="sidebar-actions">
      <button type="button" className="icon-btn" title={withShortcut("ローカルファイルを開く", "O")} onClick={onOpenFile}>
        <FileText size={16} />
      </button>
      <button type="button" className="icon-btn" title={withShortcut("フォルダをルートとして開く", "Shift+O")} onClick={onOpenFolder}>
        <FolderOpen size={16} />
      </button>
      {root && (
        <>
          <button
            type="button"
            className="icon-btn"
            title="ルートフォルダ内に新規ファイル作成"
            onClick={() => browser.openNameDialog("new_file", root.path)}
          >
            <FilePlus size={16} />
          </button>
          <button
            type="button"
            className="icon-btn"
            title="ルートフォルダ内に新規フォルダ作成"
            onClick={() => browser.openNameDialog("new_dir", root.path)}
          >
            <FolderPlus size={16} />
          </button>
        </>
      )}
    </div>
  );
}
