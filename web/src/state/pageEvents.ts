import { useEffect } from "react";
import { listen } from "../bridge";
import { isMacPlatform, shortcutFor, type ShortcutAction } from "../keyboard";
import type { DocumentFlows } from "./documents";

/** The document flows that the native events start. */
export type EventFlows = Pick<
  DocumentFlows,
  "save" | "openFileDialog" | "openFolderDialog" | "open" | "reloadAfterOutsideChange" | "handleStartupArgument"
>;

/** What the window-wide handlers and the native events reach; made once per page, each read as of the event. */
export interface PageHandlers {
  documents: EventFlows;
  runShortcut(action: ShortcutAction): void;
  zenMode(): boolean;
  findBarOpen(): boolean;
  closeMenus(): void;
}

/** Passes the five native events to their flows; returns their removal. */
export function listenToNativeEvents({ documents }: PageHandlers): () => void {
  const offs = [
    listen("file-changed-externally", (path) => documents.reloadAfterOutsideChange(path)),
    listen("open-file-event", (path) => {
      if (path) void documents.open(path);
    }),
    listen("menu-open-file", () => documents.openFileDialog()),
    listen("menu-open-folder", () => documents.openFolderDialog()),
    listen("menu-save-file", () => documents.save(false)),
  ];
  return () => offs.forEach((off) => off());
}

/** The window's shortcut keys and its click, which closes menus; returns their removal. */
export function listenToWindow(handlers: PageHandlers): () => void {
  const isMac = isMacPlatform(navigator.platform);
  const onKeyDown = (event: KeyboardEvent) => {
    const action = shortcutFor(event, { isMac, zenMode: handlers.zenMode(), findBarOpen: handlers.findBarOpen() });
    if (!action) return;
    event.preventDefault();
    handlers.runShortcut(action);
  };
  const onClick = () => handlers.closeMenus();
  window.addEventListener("keydown", onKeyDown);
  window.addEventListener("click", onClick);
  return () => {
    window.removeEventListener("keydown", onKeyDown);
    window.removeEventListener("click", onClick);
  };
}

/**
 * While the page lives: the native events (inside the desktop shell only), the start-up argument's
 * reading, the key-down handler and the window-wide click.
 */
export function usePageEvents(insideShell: boolean, handlers: PageHandlers) {
  useEffect(() => {
    if (!insideShell) return;
    const off = listenToNativeEvents(handlers);
    handlers.documents.handleStartupArgument();
    return off;
  }, [insideShell, handlers]);

  useEffect(() => listenToWindow(handlers), [handlers]);
}
