import { invoke } from "../bridge";
import { latestOnly } from "../latestOnly";
import { knownModifiedTime, raisedSeenTime, type EntrySources } from "../files/collections";
import { keptListing } from "../files/entries";
import type { FileEntry } from "../generated/bridge";
import type { UpdateSetting } from "./storedSettings";
import { createStore } from "./store";

export const RECENT_LIMIT = 12;
/** The expanded panel lists this many of the recent list. */
export const RECENT_SHOWN = 8;

export const nowInSeconds = () => Math.floor(Date.now() / 1000);

export interface RecentState {
  list: readonly FileEntry[];
  expanded: boolean;
  /** The folder whose load last came back (or failed): until it is the root folder, the list is on its way. */
  loadedFor: string | null;
}

/**
 * The root folder's most recently changed documents, newest first, the panel's expansion, and the
 * seen times behind the unconfirmed marks; made once per page outside React.
 */
export function createRecentChanges(deps: {
  /** The seen times as stored now. */
  seen(): Readonly<Record<string, number>>;
  updateSetting: UpdateSetting;
  /** Where the page knows modification times from, as of now. */
  sources(): EntrySources;
}) {
  const store = createStore<RecentState>({ list: [], expanded: false, loadedFor: null });
  // Only the newest load counts; a root folder that went away empties the list.
  const loads = latestOnly();
  return {
    store,
    now: store.get,
    async reload(folder: string | null) {
      const stillLatest = loads.begin();
      if (!folder) {
        store.set({ list: [], loadedFor: null });
        return;
      }
      try {
        const files = await invoke("get_recent_files", { dirPath: folder, limit: RECENT_LIMIT });
        // An unchanged list keeps its identity, so what shows it does not redraw after every save.
        if (stillLatest()) store.set((state) => ({ list: keptListing(state.list, files), loadedFor: folder }));
      } catch (error) {
        console.error("Failed to load recent files:", error);
        if (stillLatest()) store.set({ loadedFor: folder });
      }
    },
    /** Records the file as seen at time, else at its listed modification time, else now; never lowers a seen time. */
    markSeen(path: string, time?: number) {
      const at = time ?? knownModifiedTime(path, deps.sources()) ?? nowInSeconds();
      const seen = deps.seen();
      const next = raisedSeenTime(seen, path, at);
      if (next !== seen) deps.updateSetting("seenModifiedByPath", next);
    },
    toggleExpanded: () => store.set((s) => ({ expanded: !s.expanded })),
  };
}

export type RecentChangesArea = ReturnType<typeof createRecentChanges>;
