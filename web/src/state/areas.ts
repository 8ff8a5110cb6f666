import type { RefObject } from "react";
import type { DocumentFlows } from "./documents";
import type { Editor } from "./editor";
import type { EntrySources } from "../files/collections";
import type { FileBrowser } from "./fileBrowser";
import type { FindBar } from "./findBar";
import type { RecentChanges } from "./recentChanges";
import type { SearchIndex } from "./searchIndex";

/**
 * The page's areas as of the latest render. The root component fills it on every render; flows of
 * one area reach the others through it when they run, which also breaks the areas' mutual needs
 * (the browser opens documents, opening a document sets the browser's root folder).
 */
export interface PageAreas {
  editor: Editor;
  documents: DocumentFlows;
  fileBrowser: FileBrowser;
  searchIndex: SearchIndex;
  recent: RecentChanges;
  findBar: FindBar;
  /** Where the page knows paths from, for the board, the pins and the seen times. */
  sources: EntrySources;
}

export type AreasRef = RefObject<PageAreas | null>;

/** The areas, which exist from the first render on. */
export function areasOf(ref: AreasRef): PageAreas {
  if (!ref.current) throw new Error("page areas are read before the first render");
  return ref.current;
}
