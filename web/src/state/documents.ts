import { useEffect, useState } from "react";
import { exitApp, isInsideShell, restartApp } from "../bridge";
import { switchBilingual } from "./documentFlows/bilingualSwitch";
import { handleStartupArgument, openFileDialog, openFolderDialog } from "./documentFlows/dialogs";
import { checkDisk, holdDiskChecks, reloadAfterOutsideChange, reloadAfterPatch } from "./documentFlows/diskChanges";
import { open } from "./documentFlows/opening";
import { save } from "./documentFlows/saving";
import { editorOf, newSession, toast, unsettled, type DocumentDeps } from "./documentFlows/session";
import { flushOrAsk, settle } from "./documentFlows/settling";
import { inputPending } from "./inputSettled";
import { useStore } from "./store";

export { OUTSIDE_CHANGE_LOADED, REMOTE_CHANGE_LOADED, type DocumentDeps } from "./documentFlows/session";

export const AUTO_SAVE_MS = 1500;
/** How often the open document's file is compared with what the editor last read or wrote. */
export const DISK_CHECK_MS = 1000;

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

/**
 * The flows, made once per page: each section (saving, settling, opening, the bilingual switch,
 * changes on disk, dialogs) is a set of plain functions of the session they share. Only the latest
 * open counts and only the latest badge switch, and each makes the other's under way stale; every
 * flow compares the open document after each awaited command with the one it started for. Saves run
 * one after another. Every save is checked by the native side against the stamp of what the editor
 * last read or wrote, so none goes over a change the editor has not seen.
 */
export function documentFlows(deps: DocumentDeps): DocumentFlows {
  const s = newSession(deps, { save, checkDisk });
  return {
    save: (silent) => void save(s, silent ? "auto" : "manual"),
    openFileDialog: () => void openFileDialog(s),
    openFolderDialog: () => void openFolderDialog(s),
    open: (path, bilingual) => open(s, path, bilingual),
    reloadAfterOutsideChange: (path) => reloadAfterOutsideChange(s, path),
    checkDisk: () => void checkDisk(s),
    holdDiskChecks: () => holdDiskChecks(s),
    reloadAfterPatch: (path, givenUp) => reloadAfterPatch(s, path, givenUp),
    handleStartupArgument: () => void handleStartupArgument(s),
    switchBilingual: () => void switchBilingual(s),
    flushOrAsk: () => flushOrAsk(s),
    async closeSettings() {
      if ((await settle(s)) === "keep") return false;
      toast(s, "設定を適用しました");
      const document = editorOf(s).now().openDocument;
      if (document) void open(s, document.path, deps.settings().bilingualMode, true);
      return true;
    },
    async restart() {
      if (!(await flushOrAsk(s))) return false;
      await restartApp();
      return true;
    },
    hasUnsavedEdits: () => unsettled(s),
    async quit() {
      if (!(await flushOrAsk(s))) return false;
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
export function useDocuments(deps: DocumentDeps, autoSave: boolean): DocumentFlows {
  const [flows] = useState(() => documentFlows(deps));
  const { store, onTextChange } = deps.editor;
  const openDocument = useStore(store, (s) => s.openDocument);
  const saved = useStore(store, (s) => s.saved);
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
