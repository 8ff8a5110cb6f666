import { useCallback, useState } from "react";

export interface RootFolder {
  /** The folder's path as it was chosen; every area reads it as the current workspace. */
  path: string;
  name: string;
  hasParent: boolean;
}

export interface ItemMenu {
  path: string;
  isDir: boolean;
  name: string;
  x: number;
  y: number;
}

/** The file browser's root folder and its item menu. */
export function useFileBrowser() {
  const [rootFolder, setRootFolder] = useState<RootFolder | null>(null);
  const [itemMenu, setItemMenu] = useState<ItemMenu | null>(null);
  const closeItemMenu = useCallback(() => setItemMenu(null), []);
  return { rootFolder, setRootFolder, itemMenu, setItemMenu, closeItemMenu };
}
