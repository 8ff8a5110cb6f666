import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { invoke, isInsideShell, listen } from "./bridge";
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
import { isMacPlatform, shortcutFor, type ShortcutAction } from "./keyboard";
import { nextTheme, writeBackAtStart, type KeyValueStore } from "./settings";
import { useBusyOverlay } from "./state/busy";
import { useDocuments } from "./state/documents";
import { useEditor } from "./state/editor";
import { useFileBrowser } from "./state/fileBrowser";
import { useFindBar } from "./state/findBar";
import { useRemoteServer, useRemoteWorkspaceUpdates } from "./state/remoteServer";
import { useSecrets } from "./state/secrets";
import { ShellContext, type Shell } from "./state/shell";
import { useSidebar } from "./state/sidebar";
import { useStoredSettings } from "./state/storedSettings";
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

  // Listeners are registered once; they reach the handlers of the latest render through this.
  const currentHandlers = {
    documents,
    runShortcut,
    zenMode: zen.on,
    findBarOpen: findBar.open,
    closeMenus: () => {
      fileBrowser.closeItemMenu();
      editor.closeContextMenu();
    },
  };
  const latest = useRef(currentHandlers);
  latest.current = currentHandlers;

  // Inside the shell: the remote server starts with the stored port and token once the secrets are
  // read, with no root folder yet; leaving the page stops it.
  const remoteStartTried = useRef(false);
  useEffect(() => {
    if (!insideShell || !secrets.ready || remoteStartTried.current) return;
    remoteStartTried.current = true;
    if (!settings.remoteEnabled) return;
    void remote.start({
      port: settings.remotePort,
      token: secrets.remotePin,
      workspace: "",
      allowAllFiles: settings.remoteAllowAllFiles,
      bindLan: settings.remoteLanAccess,
    });
    // Once per page life, with the values of the moment the secrets arrived.
  }, [insideShell, secrets.ready]);

  useEffect(() => {
    if (!insideShell) return;
    return () => {
      invoke<null>("stop_remote_server").catch(() => undefined);
    };
  }, [insideShell]);

  useEffect(() => {
    if (!insideShell) return;
    return listen<string>("file-changed-externally", (path) => latest.current.documents.reloadAfterOutsideChange(path));
  }, [insideShell]);

  // The lists, bilingual mode and engine are written back in their normalised form once at start.
  const startSettings = useRef(settings);
  useEffect(() => writeBackAtStart(storage, startSettings.current), [storage]);

  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-theme", settings.theme);
  }, [settings.theme]);

  const startupArgumentRead = useRef(false);
  useEffect(() => {
    if (!insideShell) return;
    const off = listen<string>("open-file-event", (path) => {
      if (path) latest.current.documents.open(path);
    });
    if (!startupArgumentRead.current) {
      startupArgumentRead.current = true;
      latest.current.documents.handleStartupArgument();
    }
    return off;
  }, [insideShell]);

  useEffect(() => {
    const isMac = isMacPlatform(navigator.platform);
    const onKeyDown = (event: KeyboardEvent) => {
      const { zenMode, findBarOpen } = latest.current;
      const action = shortcutFor(event, { isMac, zenMode, findBarOpen });
      if (!action) return;
      event.preventDefault();
      latest.current.runShortcut(action);
    };
    const onClick = () => latest.current.closeMenus();
    window.addEventListener("keydown", onKeyDown);
    window.addEventListener("click", onClick);
    const offs = insideShell
      ? [
          listen("menu-open-file", () => latest.current.documents.openFileDialog()),
          listen("menu-open-folder", () => latest.current.documents.openFolderDialog()),
          listen("menu-save-file", () => latest.current.documents.save(false)),
        ]
      : [];
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("click", onClick);
      offs.forEach((off) => off());
    };
  }, [insideShell]);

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

  const toggleTheme = () => updateSetting("theme", nextTheme(settings.theme));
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
