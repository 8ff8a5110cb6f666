import { useMemo, useState } from "react";
import { isInsideShell } from "./bridge";
import { BusyOverlay } from "./components/BusyOverlay";
import { EditorContextMenu } from "./components/EditorContextMenu";
import { ItemMenu } from "./components/ItemMenu";
import { MainContent } from "./components/MainContent";
import { NameDialog } from "./components/NameDialog";
import { SettingsDialog } from "./components/SettingsDialog";
import { Sidebar } from "./components/Sidebar";
import { SidebarFooter } from "./components/SidebarFooter";
import { Toast } from "./components/Toast";
import { Toolbar } from "./components/Toolbar";
import { ZenLayout } from "./components/ZenLayout";
import type { ShortcutAction } from "./keyboard";
import type { KeyValueStore } from "./settings";
import { useBusyOverlay } from "./state/busy";
import { useDocuments } from "./state/documents";
import { useEditor } from "./state/editor";
import { useFileBrowser } from "./state/fileBrowser";
import { useFindBar } from "./state/findBar";
import { usePageEvents } from "./state/pageEvents";
import { useRemoteServer, useRemoteServerPageLife, useRemoteWorkspaceUpdates } from "./state/remoteServer";
import { useSecrets } from "./state/secrets";
import { ShellContext, type Shell } from "./state/shell";
import { useSidebar } from "./state/sidebar";
import { useStoredSettings } from "./state/storedSettings";
import { useTheme } from "./state/theme";
import { useToast } from "./state/toast";
import { useUpdateCheck } from "./state/updateCheck";
import { useZenMode } from "./state/zenMode";

export interface AppProps {
  /** The web view's local storage; tests pass their own. */
  storage?: KeyValueStore;
}

/** The root component: every piece of page state lives here while the page lives. */
export function App({ storage = window.localStorage }: AppProps) {
  // Decided once: the bridge object does not come or go while the page lives.
  const [insideShell] = useState(isInsideShell);
  const { toast, showToast } = useToast();
  const { busy, setBusy } = useBusyOverlay();
  const { settings, updateSetting } = useStoredSettings(storage);
  const toggleTheme = useTheme(settings.theme, updateSetting);
  const { secrets, setSecret } = useSecrets(storage, showToast);
  const sidebar = useSidebar();
  const editor = useEditor();
  const documents = useDocuments();
  const fileBrowser = useFileBrowser();
  const zen = useZenMode();
  const findBar = useFindBar();
  const update = useUpdateCheck();
  const remote = useRemoteServer(showToast);
  const [settingsOpen, setSettingsOpen] = useState(false);

  const runShortcut = (action: ShortcutAction) => {
    switch (action) {
      case "save":
        return documents.save(false);
      case "find":
        return findBar.openBar();
      case "openFolder":
        return documents.openFolderDialog();
      case "openFile":
        return documents.openFileDialog();
      case "toggleSidebar":
        return sidebar.toggle();
      case "zen":
        if (editor.openDocument) return zen.enter();
        return showToast("ファイルを開いてから集中モードを起動してください");
      case "leaveZen":
        return zen.leave();
      case "closeFindBar":
        return findBar.close();
    }
  };

  usePageEvents(insideShell, {
    documents,
    runShortcut,
    zenMode: zen.on,
    findBarOpen: findBar.open,
    closeMenus: () => {
      fileBrowser.closeItemMenu();
      editor.closeContextMenu();
    },
  });
  useRemoteServerPageLife(insideShell, secrets, settings, remote.start);
  useRemoteWorkspaceUpdates(
    settings.remoteEnabled,
    remote.status,
    fileBrowser.rootFolder?.path ?? null,
    settings.remoteAllowAllFiles,
  );

  const shell: Shell = useMemo(
    () => ({ insideShell, showToast, setBusy, settings, updateSetting, secrets, setSecret }),
    [insideShell, showToast, setBusy, settings, updateSetting, secrets, setSecret],
  );

  const hasOpenDocument = editor.openDocument !== null;

  return (
    <ShellContext.Provider value={shell}>
      {zen.on ? (
        <>
          <ZenLayout />
          <Toast toast={toast} />
          <EditorContextMenu />
        </>
      ) : (
        <div className="app-container">
          <Sidebar
            open={sidebar.open}
            width={sidebar.width}
            hasRootFolder={fileBrowser.rootFolder !== null}
            onClose={sidebar.toggle}
            footer={
              <SidebarFooter
                theme={settings.theme}
                onToggleTheme={toggleTheme}
                bilingualMode={settings.bilingualMode}
                onOpenSettings={() => setSettingsOpen(true)}
                update={update}
              />
            }
          />
          {sidebar.open && (
            <div className="sidebar-resizer" style={{ left: sidebar.width - 3 }} onMouseDown={sidebar.startResize} />
          )}
          <MainContent
            toolbar={
              <Toolbar sidebarOpen={sidebar.open} onOpenSidebar={sidebar.toggle} hasOpenDocument={hasOpenDocument} />
            }
            hasOpenDocument={hasOpenDocument}
            onOpenFile={documents.openFileDialog}
            onOpenFolder={documents.openFolderDialog}
          />
          <Toast toast={toast} />
          <BusyOverlay busy={busy} />
          <ItemMenu />
          <EditorContextMenu />
          <NameDialog />
          <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} />
        </div>
      )}
    </ShellContext.Provider>
  );
}
