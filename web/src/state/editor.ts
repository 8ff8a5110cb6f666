import { useCallback, useState } from "react";

export interface OpenDocument {
  path: string;
  /** The text after the path's last "/". */
  name: string;
}

export interface EditorContextMenu {
  x: number;
  y: number;
}

/** The editing state: the open document and the editors' context menu. */
export function useEditor() {
  const [openDocument, setOpenDocument] = useState<OpenDocument | null>(null);
  const [contextMenu, setContextMenu] = useState<EditorContextMenu | null>(null);
  const closeContextMenu = useCallback(() => setContextMenu(null), []);
  return { openDocument, setOpenDocument, contextMenu, setContextMenu, closeContextMenu };
}
