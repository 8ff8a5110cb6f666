import { useEffect, useLayoutEffect, useRef } from "react";
import { listen } from "../bridge";
import { isMacPlatform, shortcutFor, type ShortcutAction } from "../keyboard";
import type { DocumentFlows } from "./documents";

/** The document flows that the native events start. */
export type EventFlows = Pick<
  DocumentFlows,
  "save" | "openFileDialog" | "openFolderDialog" | "open" | "reloadAfterOutsideChange" | "handleStartupArgument"
>;

/** What the window-wide handlers and the native events reach, as of the latest render. */
export interface PageHandlers {
  documents: EventFlows;
  runShortcut(action: ShortcutAction): void;
  zenMode: boolean;
  findBarOpen: boolean;
  closeMenus(): void;
}

/**
 * Registers, once per page life, the native events (inside the desktop shell only), the start-up
 * argument's reading, the key-down handler and the window-wide click; all are removed when the page
 * goes away.
 */
export function usePageEvents(insideShell: boolean, handlers: PageHandlers) {
  const latest = useRef(handlers);
  // Handed over once the render is done: the listeners run the latest handlers.
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  const startupArgumentRead = useRef(false);

  useEffect(() => {
    if (!insideShell) return;
    const offs = [
      listen("file-changed-externally", (path) => latest.current.documents.reloadAfterOutsideChange(path)),
      listen("open-file-event", (path) => {
        if (path) latest.current.documents.open(path);
      }),
    ];
    if (!startupArgumentRead.current) {
      startupArgumentRead.current = true;
      latest.current.documents.handleStartupArgument();
    }
    offs.push(
      listen("menu-open-file", () => latest.current.documents.openFileDialog()),
      listen("menu-open-folder", () => latest.current.documents.openFolderDialog()),
      listen("menu-save-file", () => latest.current.documents.save(false)),
    );
    return () => offs.forEach((off) => off());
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
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      window.removeEventListener("click", onClick);
    };
  }, []);
}
