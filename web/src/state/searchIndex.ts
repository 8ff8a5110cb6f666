import { invoke } from "../bridge";
import type { SearchIndexStatus } from "../generated/bridge";
import { createStore } from "./store";

export const FALLBACK_STATUS: SearchIndexStatus = {
  state: "fallback",
  file_count: 0,
  stale_count: 0,
  last_scan_time: null,
  source: "filesystem",
};

/** The status line's text without its rebuild button. */
export function indexStatusText(status: SearchIndexStatus | null, rebuilding: boolean): string {
  if (!status) return "検索インデックス: 確認中";
  let text: string;
  if (rebuilding) text = "検索インデックス: 再構築中";
  else if (status.state === "ready") text = `検索インデックス: ${status.file_count}件`;
  else if (status.state === "missing") text = "検索インデックス: 未作成";
  else text = "検索インデックス: ファイルシステム検索";
  if (status.stale_count > 0) text += ` ${status.stale_count}件更新待ち`;
  return text;
}

interface SearchIndexState {
  status: SearchIndexStatus | null;
  rebuilding: boolean;
}

/**
 * The index status of the root folder and its rebuild. Reloads and rebuilds of one folder are not
 * ordered: the answer that arrives last is the status. An answer about a folder that is no longer the
 * one last asked about is dropped, so a slow reply for an earlier root never shows under a new one.
 */
export function createSearchIndex() {
  const store = createStore<SearchIndexState>({ status: null, rebuilding: false });
  let folderNow: string | null = null;
  // Rebuilds of the current folder still running; the line says "rebuilding" while any runs.
  let running = 0;

  return {
    store,
    async reload(folder: string | null) {
      if (folderNow !== folder) {
        folderNow = folder;
        running = 0;
        store.set({ rebuilding: false });
      }
      if (!folder) {
        store.set({ status: null });
        return;
      }
      let next: SearchIndexStatus;
      try {
        next = await invoke("get_search_index_status", { rootDir: folder });
      } catch (error) {
        console.warn("Failed to load search index status:", error);
        next = FALLBACK_STATUS;
      }
      if (folderNow === folder) store.set({ status: next });
    },
    async rebuild(folder: string | null) {
      if (!folder) return;
      const current = () => folderNow === folder;
      if (current()) {
        running++;
        store.set({ rebuilding: true });
      }
      let next: SearchIndexStatus;
      try {
        next = await invoke("rebuild_search_index", { rootDir: folder });
      } catch (error) {
        console.warn("Failed to rebuild search index:", error);
        next = FALLBACK_STATUS;
      }
      if (!current()) return;
      store.set({ status: next });
      if (--running <= 0) {
        running = 0;
        store.set({ rebuilding: false });
      }
    },
  };
}

export type SearchIndexArea = ReturnType<typeof createSearchIndex>;
