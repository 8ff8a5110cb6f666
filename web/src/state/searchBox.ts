import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { errorText, invoke } from "../bridge";
import { baseFolder, isFilesystemRoot, isPathLike, WHOLE_FILESYSTEM_REFUSED } from "../files/paths";
import type { ContentSearchResult, PathSuggestion, PathTypeReport } from "../generated/bridge";
import { areasOf, type AreasRef } from "./areas";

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

interface Where {
  rootPath: string | null;
  documentPath: string | null;
}

/**
 * The sidebar's one text field: a path or a query. Its text also filters the file tree. Searches run
 * 300 ms after the last change of the text, the root folder or the open document; a change after
 * that makes the run stale and its answer (or failure) is dropped.
 */
export function useSearchBox(areas: AreasRef, where: Where, showToast: (message: string) => void) {
  const [text, setText] = useState("");
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [active, setActive] = useState(-1);
  const run = useRef(0);
  const whereRef = useRef(where);
  whereRef.current = where;
  const latest = useRef({ text, hits, active });
  latest.current = { text, hits, active };
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  const clearHits = useCallback(() => {
    setHits([]);
    setActive(-1);
  }, []);

  const clear = useCallback(() => {
    run.current++;
    setText("");
    clearHits();
  }, [clearHits]);

  const { rootPath, documentPath } = where;
  useEffect(() => {
    const mine = ++run.current;
    const term = text.trim();
    if (term === "") {
      clearHits();
      return;
    }
    const timer = setTimeout(async () => {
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
        if (mine !== run.current) return;
        setHits(found);
        setActive(-1);
        if (found.some((hit) => hit.kind === "path" && hit.source === "index")) {
          void areasOf(areas).searchIndex.reload(rootPath);
        }
      } catch (error) {
        if (mine !== run.current) return;
        clearHits();
        console.error("Failed to load path suggestions:", error);
      }
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [areas, text, rootPath, documentPath, clearHits]);

  const openTypedPath = useCallback(
    async (typed: string) => {
      const toast = toastRef.current;
      const { rootPath: root, documentPath: open } = whereRef.current;
      let report: PathTypeReport;
      try {
        report = await invoke("resolve_path_type", { inputPath: typed, baseDir: baseFolder(root, open) });
      } catch (error) {
        toast(`パスを開けませんでした: ${errorText(error)}`);
        return;
      }
      if (!report.exists) {
        toast(`パスが見つかりません: ${report.resolved_path}`);
        return;
      }
      const type = report.path_type;
      if (type === "filesystem_root" || (type === "directory" && isFilesystemRoot(report.resolved_path))) {
        toast(WHOLE_FILESYSTEM_REFUSED);
        return;
      }
      const { fileBrowser, documents } = areasOf(areas);
      if (type === "directory") {
        if (await fileBrowser.makeRootFolder(report.resolved_path)) {
          clear();
          toast("フォルダを開きました");
        }
      } else if (type === "file") {
        await documents.open(report.resolved_path);
        clear();
      }
    },
    [areas, clear],
  );

  const openHit = useCallback(
    async (hit: SearchHit) => {
      const { fileBrowser, documents, findBar } = areasOf(areas);
      const term = latest.current.text.trim();
      if (hit.kind === "content") {
        if (await documents.open(hit.path)) {
          findBar.openOnTerm(term);
          toastRef.current(`本文検索: ${hit.line_start}行目付近`);
        }
        clear();
        return;
      }
      if (hit.is_dir) {
        if (!(await fileBrowser.makeRootFolder(hit.path))) return;
        toastRef.current("フォルダを開きました");
      } else {
        await documents.open(hit.path);
      }
      clear();
    },
    [areas, clear],
  );

  const onKeyDown = useCallback(
    (event: KeyboardEvent<HTMLInputElement>) => {
      const { text: typed, hits: shown, active: at } = latest.current;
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
    },
    [clearHits, openTypedPath, openHit],
  );

  return useMemo(
    () => ({ text, setText, hits, active, setActive, clear, onKeyDown, openTypedPath, openHit }),
    [text, hits, active, clear, onKeyDown, openTypedPath, openHit],
  );
}

export type SearchBox = ReturnType<typeof useSearchBox>;
