import { useCallback, useRef, useState } from "react";
import { invoke } from "../bridge";
import type { FileEntry } from "../files/entries";

export const RECENT_LIMIT = 12;

/** The root folder's most recently changed documents, newest first. */
export function useRecentChanges() {
  const [list, setList] = useState<FileEntry[]>([]);
  // Only the newest load counts; a root folder that went away empties the list.
  const ticket = useRef(0);

  const reload = useCallback(async (folder: string | null) => {
    const mine = ++ticket.current;
    if (!folder) {
      setList([]);
      return;
    }
    try {
      const files = await invoke<FileEntry[]>("get_recent_files", { dirPath: folder, limit: RECENT_LIMIT });
      if (mine === ticket.current) setList(files);
    } catch (error) {
      console.error("Failed to load recent files:", error);
    }
  }, []);

  return { list, reload };
}

export type RecentChanges = ReturnType<typeof useRecentChanges>;
