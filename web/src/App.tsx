import { useCallback, useEffect, useMemo, useState } from "react";
import { isInsideShell } from "./bridge";
import { AssistantPanel } from "./components/AssistantPanel";
import { BusyOverlay } from "./components/BusyOverlay";
import { ConflictDialog } from "./components/ConflictDialog";
import { DocumentControls } from "./components/DocumentControls";
import { EditorContextMenu } from "./components/EditorContextMenu";
import { EditorPanes } from "./components/EditorPanes";
import { FindBar } from "./components/FindBar";
import { ItemMenu } from "./components/ItemMenu";
import { MainContent } from "./components/MainContent";
import { NameDialog } from "./components/NameDialog";
import { SettingsDialog } from "./components/SettingsDialog";
import { Sidebar, SidebarResizer } from "./components/Sidebar";
import { SidebarFooter } from "./components/SidebarFooter";
import { Toast } from "./components/Toast";
import { Toolbar } from "./components/Toolbar";
import { ZenLayout } from "./components/ZenLayout";
import type { ShortcutAction } from "./keyboard";
import type { KeyValueStore } from "./settings";
import { useAssistant } from "./state/assistant";
import { createBusy } from "./state/busy";
import { createCopy } from "./state/copy";
import { createDiskState } from "./state/diskState";
import { useDocuments } from "./state/documents";
import { createEditor, useEditorHandlers } from "./state/editor";
import { createFileBrowser, useFlatListFollowsRoot } from "./state/fileBrowser";
import { useFindBar } from "./state/findBar";
import { usePageEvents, type PageHandlers } from "./state/pageEvents";
import { createPathCollections, usePathCollections } from "./state/pathCollections";
import { createRecentChanges } from "./state/recentChanges";
import { createRemoteServer, useRemoteServerPageLife, useRemoteWorkspaceUpdates } from "./state/remoteServer";
import { createSearchBox, useSearchFollowsWhere } from "./state/searchBox";
import { createSearchIndex } from "./state/searchIndex";
import { useSecrets } from "./state/secrets";
import { ShellContext, type Shell } from "./state/shell";
import { createSidebar } from "./state/sidebar";
import { useStore } from "./state/store";
import { useStoredSettings } from "./state/storedSettings";
import { useTheme } from "./state/theme";
import { createToast } from "./state/toast";
import { createUpdateCheck } from "./state/updateCheck";
import { createZenMode } from "./state/zenMode";

export interface AppProps {
  /** The web view's local storage; tests pass their own. */
  storage?: KeyValueStore;
}

/** The root component: every piece of page state lives here while the page lives. */
export function App({ storage = window.localStorage }: AppProps) {
  // Decided once: the bridge object does not come or go while the page lives.
  const [insideShell] = useState(isInsideShell);
  const [toast] = useState(createToast);
  const [busy] = useState(createBusy);
  const showToast = toast.show;
  const { settings, updateSetting, currentSettings } = useStoredSettings(storage);
  const toggleTheme = useTheme(settings.theme, updateSetting);
  const { secrets, setSecret, keepToken, currentSecrets } = useSecrets(storage, showToast);
  const [sidebar] = useState(createSidebar);
  // The areas, made once; each flow reads the others as of when it runs.
  const [areas] = useState(() => {
    const editor = createEditor();
    const searchIndex = createSearchIndex();
    const rebuildIndex = (folder: string | null) => void searchIndex.rebuild(folder);
    const recent = createRecentChanges({
      seen: () => currentSettings().seenModifiedByPath,
      updateSetting,
      sources: () => ({
        openDocument: editor.now().openDocument,
        listings: fileBrowser.now().listings,
        flatFiles: fileBrowser.now().flatFiles,
        recent: recent.now().list,
      }),
    });
    const fileBrowser = createFileBrowser({
      showToast,
      editor,
      reloadRecent: (folder) => void recent.reload(folder),
      rebuildIndex,
      // The browser opens what it created; the flows are made below, once the areas they reach are.
      openDocument: (path) => void documents.open(path),
    });
    return {
      editor,
      recent,
      fileBrowser,
      rebuildIndex,
      searchIndex,
      disk: createDiskState(),
      copy: createCopy({ showToast, editor }),
      zen: createZenMode(editor, showToast),
      collections: createPathCollections({ settings: currentSettings, updateSetting, showToast }),
      update: createUpdateCheck({ showToast, restart: () => documents.restart() }),
      remote: createRemoteServer({
        settings: currentSettings,
        updateSetting,
        secrets: currentSecrets,
        setSecret,
        keepToken,
        rootPath: () => fileBrowser.now().rootFolder?.path ?? null,
        showToast,
      }),
    };
  });
  const { editor, fileBrowser, recent, searchIndex, disk, copy, zen, update, remote } = areas;
  useEditorHandlers(editor);
  useFlatListFollowsRoot(fileBrowser);
  // Only what the frame itself shows: a key in the editor or a new listing does not draw the page again.
  const openDocument = useStore(editor.store, (s) => s.openDocument);
  const saved = useStore(editor.store, (s) => s.saved);
  const viewMode = useStore(editor.store, (s) => s.viewMode);
  const rootPath = useStore(fileBrowser.store, (s) => s.rootFolder?.path ?? null);
  const diskStatus = useStore(disk.store, (s) => s.status);
  const conflictQuestion = useStore(disk.store, (s) => s.question);
  const pathCopied = useStore(copy.store, (s) => s.pathCopied);
  const zenOn = useStore(zen.store, (s) => s.on);
  const sidebarOpen = useStore(sidebar.store, (s) => s.open);
  const documents = useDocuments(
    {
      editor,
      recent,
      fileBrowser,
      rebuildIndex: areas.rebuildIndex,
      settings: currentSettings,
      updateSetting,
      geminiApiKey: () => currentSecrets().geminiApiKey,
      showToast,
      setBusy: busy.set,
      setDiskStatus: disk.setStatus,
      askConflict: disk.askConflict,
    },
    settings.autoSave,
  );
  const collections = usePathCollections(areas.collections, settings);
  const findBar = useFindBar(editor, showToast);
  const findBarOpen = useStore(findBar.store, (s) => s.open);
  const [searchBox] = useState(() =>
    createSearchBox({
      reloadIndexStatus: searchIndex.reload,
      makeRootFolder: fileBrowser.makeRootFolder,
      openDocument: documents.open,
      findOnTerm: findBar.openOnTerm,
      where: () => ({ rootPath: fileBrowser.now().rootFolder?.path ?? null, documentPath: editor.now().openDocument?.path ?? null }),
      showToast,
    }),
  );
  useSearchFollowsWhere(searchBox, { rootPath, documentPath: openDocument?.path ?? null });
  const assistant = useAssistant({ editor, fileBrowser, documents, showToast });
  const assistantOpen = useStore(assistant.store, (s) => s.open);
  const [settingsOpen, setSettingsOpen] = useState(false);

  // Made once: every handler reads the state as of the event.
  const [handlers] = useState<PageHandlers>(() => ({
    documents,
    runShortcut(action: ShortcutAction) {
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
          if (editor.now().openDocument) return zen.enter();
          return showToast("ファイルを開いてから集中モードを起動してください");
        case "leaveZen":
          return zen.leave();
        case "closeFindBar":
          return findBar.close();
      }
    },
    zenMode: () => zen.store.get().on,
    findBarOpen: () => findBar.now().open,
    closeMenus() {
      fileBrowser.closeItemMenu();
      editor.closeContextMenu();
    },
  }));
  usePageEvents(insideShell, handlers);

  // A new root folder brings its index status and recent list.
  useEffect(() => {
    void searchIndex.reload(rootPath);
    void recent.reload(rootPath);
  }, [rootPath, searchIndex, recent]);

  useRemoteServerPageLife(insideShell, secrets.ready, remote);
  useRemoteWorkspaceUpdates(remote, settings.remoteEnabled, rootPath, settings.remoteAllowAllFiles);
  useEffect(
    () => () => {
      toast.dispose();
      copy.dispose();
      zen.dispose();
      searchBox.dispose();
      sidebar.dispose();
    },
    [toast, copy, zen, searchBox, sidebar],
  );

  const shell: Shell = useMemo(
    () => ({ insideShell, showToast, setBusy: busy.set, settings, updateSetting, secrets, setSecret }),
    [insideShell, showToast, busy, settings, updateSetting, secrets, setSecret],
  );

  const openPlainEditorMenu = useCallback(
    (event: globalThis.MouseEvent) => {
      const element = editor.code.editorView?.contentDOM;
      if (!element) return;
      event.preventDefault();
      fileBrowser.closeItemMenu();
      editor.openContextMenu({ x: event.clientX, y: event.clientY, target: "plain" }, element);
    },
    [editor, fileBrowser],
  );

  // Unsaved edits are settled before the dialog goes and the open document is read again.
  const closeSettings = useCallback(async () => {
    if (await documents.closeSettings()) setSettingsOpen(false);
  }, [documents]);

  // One function for every row: the sidebar does not draw again on each render.
  const openPath = useCallback((path: string) => void documents.open(path), [documents]);

  const footer = useMemo(
    () => (
      <SidebarFooter
        theme={settings.theme}
        onToggleTheme={toggleTheme}
        bilingualMode={settings.bilingualMode}
        onOpenSettings={() => setSettingsOpen(true)}
        update={update}
      />
    ),
    [settings.theme, toggleTheme, settings.bilingualMode, update],
  );

  const { save } = documents;
  const saveByHand = useCallback(() => save(false), [save]);

  return (
    <ShellContext.Provider value={shell}>
      {zenOn ? (
        <>
          <ZenLayout zen={zen} editor={editor} />
          <Toast toast={toast} />
          <ConflictDialog question={conflictQuestion} />
          <EditorContextMenu editor={editor} onZenEdited={zen.convertBack} />
        </>
      ) : (
        <div className="app-container">
          <Sidebar
            sidebar={sidebar}
            editor={editor}
            browser={fileBrowser}
            recent={recent}
            footer={footer}
            searchBox={searchBox}
            searchIndex={searchIndex}
            collections={collections}
            onOpenDocument={openPath}
            onCopyPath={copy.copyPath}
            onOpenFile={documents.openFileDialog}
            onOpenFolder={documents.openFolderDialog}
          />
          <SidebarResizer sidebar={sidebar} />
          <MainContent
            toolbar={
              <Toolbar
                sidebarOpen={sidebarOpen}
                onOpenSidebar={sidebar.toggle}
                documentControls={
                  openDocument && (
                    <DocumentControls
                      document={openDocument}
                      saved={saved}
                      disk={diskStatus}
                      bilingualMode={settings.bilingualMode}
                      onToggleBilingual={documents.switchBilingual}
                      viewMode={viewMode}
                      onViewMode={editor.setViewMode}
                      pathCopied={pathCopied}
                      onCopyPath={copy.copyPath}
                      onCopyText={copy.copyText}
                      onReveal={fileBrowser.revealInFolder}
                      onOpenTerminal={fileBrowser.openInTerminal}
                      assistantOpen={assistantOpen}
                      onToggleAssistant={assistant.toggle}
                      onZen={zen.enter}
                      onSave={saveByHand}
                    />
                  )
                }
              />
            }
            findBar={openDocument && findBarOpen && <FindBar bar={findBar} editor={editor} />}
            panes={openDocument && <EditorPanes editor={editor} onEditorContextMenu={openPlainEditorMenu} />}
            assistant={<AssistantPanel area={assistant} />}
            onOpenFile={documents.openFileDialog}
            onOpenFolder={documents.openFolderDialog}
          />
          <Toast toast={toast} />
          <BusyOverlay busy={busy} />
          <ItemMenu browser={fileBrowser} collections={collections} onCopyPath={copy.copyPath} />
          <EditorContextMenu editor={editor} onZenEdited={zen.convertBack} />
          <NameDialog browser={fileBrowser} />
          <ConflictDialog question={conflictQuestion} />
          <SettingsDialog open={settingsOpen} onClose={closeSettings} remote={remote} />
        </div>
      )}
    </ShellContext.Provider>
  );
}
