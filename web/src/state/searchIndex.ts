import { useCallback, useState } from "react";
import { invoke } from "../bridge";

/** The root folder's full-text index as `get_search_index_status` and `rebuild_search_index` report it. */
export interface SearchIndexStatus {
  state: string;
  file_count: number;
  stale_count: number;
  last_scan_time: number | null;
  source: string;
}

export const FALLBACK_STATUS: SearchIndexStatus = {
  state: "fallback",
  file_count: 0,
  stale_count: 0,
  last_scan_time: null,
  source: "filesystem",
};

/**
 * The index status of the root folder and its rebuild. Reloads and rebuilds are not ordered: the
 * answer that arrives last is the status.
 */
export function useSearchIndex() {
  const [status, setStatus] = useState<SearchIndexStatus | null>(null);
  const [rebuilding, setRebuilding] = useState(false);

  const reload = useCallback(async (folder: string | null) => {
    if (!folder) {
      setStatus(null);
      return;
    }
    try {
      setStatus(await invoke<SearchIndexStatus>("get_search_index_status", { rootDir: folder }));
    } catch (error) {
      console.warn("Failed to load search index status:", error);
      setStatus(FALLBACK_STATUS);
    }
  }, []);

  const rebuild = useCallback(async (folder: string | null) => {
    if (!folder) return;
    setRebuilding(true);
    try {
      setStatus(await invoke<SearchIndexStatus>("rebuild_search_index", { rootDir: folder }));
    } catch (error) {
      console.warn("Failed to rebuild search index:", error);
      setStatus(FALLBACK_STATUS);
    } finally {
      setRebuilding(false);
    }
  }, []);

  return { status, rebuilding, reload, rebuild };
}

export type SearchIndex = ReturnType<typeof useSearchIndex>;
