import { useCallback, useMemo, useRef, useState } from "react";
import { invoke } from "../bridge";
import { knownModifiedTime, raisedSeenTime, type EntrySources } from "../files/collections";
import type { FileEntry } from "../generated/bridge";
import type { UpdateSetting } from "./storedSettings";

export const RECENT_LIMIT = 12;
/** The expanded panel lists this many of the recent list. */
export const RECENT_SHOWN = 8;

export const nowInSeconds = () => Math.floor(Date.now() / 1000);

/**
 * The root folder's most recently changed documents, newest first, the panel's expansion, and the
 * seen times behind the unconfirmed marks.
 */
export function useRecentChanges(
  seen: Readonly<Record<string, number>>,
  updateSetting: UpdateSetting,
  sources: () => EntrySources,
) {
  const [list, setList] = useState<FileEntry[]>([]);
  const [expanded, setExpanded] = useState(false);
  // Only the newest load counts; a root folder that went away empties the list.
  const ticket = useRef(0);
  // Seen times as last written: two marks before the next render must both count.
  const seenRef = useRef(seen);
  const written = useRef(seen);
  if (seen !== written.current) seenRef.current = written.current = seen;
  const sourcesRef = useRef(sources);
  sourcesRef.current = sources;

  const reload = useCallback(async (folder: string | null) => {
    const mine = ++ticket.current;
    if (!folder) {
      setList([]);
      return;
    }
    try {
      const files = await invoke("get_recent_files", { dirPath: folder, limit: RECENT_LIMIT });
      if (mine === ticket.current) setList(files);
    } catch (error) {
      console.error("Failed to load recent files:", error);
    }
  }, []);

  /** Records the file as seen at time, else at its listed modification time, else now; never lowers a seen time. */
  const markSeen = useCallback(
    (path: string, time?: number) => {
      const at = time ?? knownModifiedTime(path, sourcesRef.current()) ?? nowInSeconds();
      const next = raisedSeenTime(seenRef.current, path, at);
      if (next === seenRef.current) return;
      seenRef.current = written.current = next;
      updateSetting("seenModifiedByPath", next);
    },
    [updateSetting],
  );

  const toggleExpanded = useCallback(() => setExpanded((open) => !open), []);

  return useMemo(
    () => ({ list, expanded, toggleExpanded, reload, markSeen }),
    [list, expanded, toggleExpanded, reload, markSeen],
  );
}

export type RecentChanges = ReturnType<typeof useRecentChanges>;
