import { useEffect, type KeyboardEvent } from "react";
import { errorText, invoke } from "../bridge";
import { baseFolder, isFilesystemRoot, isPathLike, WHOLE_FILESYSTEM_REFUSED } from "../files/paths";
import type { ContentSearchResult, PathSuggestion, PathTypeReport } from "../generated/bridge";
import { latestOnly } from "../latestOnly";
import { createStore } from "./store";

export const SEARCH_DELAY_MS = 300;
export const SUGGESTION_LIMIT = 8;
export const HIT_LIMIT = 6;

export type SearchHit = ({ kind: "path" } & PathSuggestion) | ({ kind: "content" } & ContentSearchResult);

const asPathHit = (s: PathSuggestion): SearchHit => ({ kind: "path", ...s });
const asContentHit = (c: ContentSearchResult): SearchHit => ({ kind: "content", ...c });

/** The active hit after a step of Down (+1) or Up (-1), wrapping at both ends; -1 counts as before the first. */
export function steppedHit(active: number, step: 1 | -1, count: number): number {
  if (step === 1) return active + 1 >= count ? 0 : active + 1;
  return active <= 0 ? count - 1 : active - 1;
}

/** The hit Enter opens: the active one, else the only one; null for a typed path or nothing. */
export function enterTarget(hits: readonly SearchHit[], active: number, pathLike: boolean): SearchHit | "typed" | null {
  if (active >= 0 && hits[active]) return hits[active];
  if (pathLike) return "typed";
  return hits.length === 1 ? hits[0]! : null;
}

/** What the search box does with a hit, a typed path or an index answer. */
export interface SearchBoxDeps {
  reloadIndexStatus(folder: string | null): void;
  makeRootFolder(path: string): Promise<boolean>;
  openDocument(path: string): Promise<boolean>;
  /** Opens the find bar on the term in the document just opened. */
  findOnTerm(term: string): void;
}

export interface SearchBoxState {
  text: string;
  hits: SearchHit[];
  active: number;
}

/** Where relative paths resolve from and what a query searches, as of now. */
export interface Where {
  rootPath: string | null;
  documentPath: string | null;
}

/**
 * The sidebar's one text field, made once per page outside React: a path or a query. Its text also
 * filters the file tree. Searches run 300 ms after the last change of the text, the root folder or
 * the open document (`follow()`); a change after that makes the run stale and its answer (or failure)
 * is dropped.
 */
export function createSearchBox(deps: SearchBoxDeps & { where(): Where; showToast(message: string): void }) {
  const { reloadIndexStatus, makeRootFolder, openDocument, findOnTerm, where, showToast } = deps;
  const store = createStore<SearchBoxState>({ text: "", hits: [], active: -1 });
  const now = store.get;
  const runs = latestOnly();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const clearHits = () => store.set({ hits: [], active: -1 });

  /** Starts the search for the text as of now, after the pause; whatever ran before goes stale. */
  const follow = () => {
    clearTimeout(timer);
    const stillLatest = runs.begin();
    const term = now().text.trim();
    if (term === "") {
      clearHits();
      return;
    }
    const { rootPath, documentPath } = where();
    timer = setTimeout(async () => {
      const base = baseFolder(rootPath, documentPath);
      try {
        let found: SearchHit[] = [];
        if (isPathLike(term)) {
          const suggestions = await invoke("suggest_path_entries", {
            inputPath: term,
            baseDir: base,
            limit: SUGGESTION_LIMIT,
          });
          found = suggestions.map(asPathHit);
        } else if (rootPath) {
          const query = { rootDir: rootPath, query: term, limit: HIT_LIMIT };
          const [paths, contents] = await Promise.all([
            invoke("search_path_entries", query),
            invoke("search_content_entries", query).catch((error: unknown) => {
              console.warn("Failed to load content search results:", error);
              return [];
            }),
          ]);
          found = [...paths.map(asPathHit), ...contents.map(asContentHit)];
        }
        if (!stillLatest()) return;
        store.set({ hits: found, active: -1 });
        if (found.some((hit) => hit.kind === "path" && hit.source === "index")) {
          reloadIndexStatus(rootPath);
        }
      } catch (error) {
        if (!stillLatest()) return;
        clearHits();
        console.error("Failed to load path suggestions:", error);
      }
    }, SEARCH_DELAY_MS);
  };

  const setText = (text: string) => {
    if (text === now().text) return;
    store.set({ text });
    follow();
  };
  const setActive = (active: number) => store.set({ active });

  const clear = () => {
    clearTimeout(timer);
    runs.drop();
    store.set({ text: "", hits: [], active: -1 });
  };

  const openTypedPath = async (typed: string) => {
    const { rootPath, documentPath } = where();
    let report: PathTypeReport;
    try {
      report = await invoke("resolve_path_type", { inputPath: typed, baseDir: baseFolder(rootPath, documentPath) });
    } catch (error) {
      showToast(`パスを開けませんでした: ${errorText(error)}`);
      return;
    }
    if (!report.exists) {
      showToast(`パスが見つかりません: ${report.resolved_path}`);
      return;
    }
    const type = report.path_type;
    if (type === "filesystem_root" || (type === "directory" && isFilesystemRoot(report.resolved_path))) {
      showToast(WHOLE_FILESYSTEM_REFUSED);
      return;
    }
    if (type === "directory") {
      if (await makeRootFolder(report.resolved_path)) {
        clear();
        showToast("フォルダを開きました");
      }
    } else if (type === "file") {
      await openDocument(report.resolved_path);
      clear();
    }
  };

  const openHit = async (hit: SearchHit) => {
    const term = now().text.trim();
    if (hit.kind === "content") {
      if (await openDocument(hit.path)) {
        findOnTerm(term);
        showToast(`本文検索: ${hit.line_start}行目付近`);
      }
      clear();
      return;
    }
    if (hit.is_dir) {
      if (!(await makeRootFolder(hit.path))) return;
      showToast("フォルダを開きました");
    } else {
      await openDocument(hit.path);
    }
    clear();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const { text: typed, hits: shown, active: at } = now();
    const count = shown.length;
    switch (event.key) {
      case "ArrowDown":
      case "ArrowUp":
        if (count === 0) return;
        event.preventDefault();
        setActive(steppedHit(at, event.key === "ArrowDown" ? 1 : -1, count));
        return;
      case "Tab": {
        if (count === 0) return;
        event.preventDefault();
        const hit = shown[at >= 0 ? at : 0]!;
        if (hit.kind !== "path") return;
        setText(hit.is_dir ? `${hit.path}/` : hit.path);
        setActive(-1);
        return;
      }
      case "Escape":
        clearHits();
        return;
      case "Enter": {
        const term = typed.trim();
        if (term === "") return;
        event.preventDefault();
        const target = enterTarget(shown, at, isPathLike(term));
        if (target === "typed") void openTypedPath(term);
        else if (target) void openHit(target);
        return;
      }
    }
  };

  return {
    store,
    now,
    setText,
    setActive,
    clear,
    follow,
    onKeyDown,
    openTypedPath,
    openHit,
    /** The page goes: no search starts after it. */
    dispose() {
      clearTimeout(timer);
      runs.drop();
    },
  };
}

export type SearchBoxArea = ReturnType<typeof createSearchBox>;

/** A new root folder or open document searches again for the text typed. */
export function useSearchFollowsWhere(area: SearchBoxArea, { rootPath, documentPath }: Where): void {
  useEffect(() => {
    area.follow();
  }, [area, rootPath, documentPath]);
}
