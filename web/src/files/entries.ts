// The file browser's listings as the native side sends them, and the filters and orders that decide
// which entries the tree and the flat list draw.

import type { CompactDirectory, DirectoryTree, FileEntry } from "../generated/bridge";

export type TypeFilter = "all" | "markdown" | "text";
export type SortKey = "name" | "date" | "size";
export type SortDirection = "asc" | "desc";

export interface ListView {
  typeFilter: TypeFilter;
  sortKey: SortKey;
  sortDirection: SortDirection;
  /** The search box's filter term (see searchTerm), or null when it does not filter. */
  term: string | null;
}

/** The entries of a listing sent in its compact form, as the whole listing sends them. */
export function compactEntries(listing: CompactDirectory): FileEntry[] {
  const folder = listing.current_path.endsWith("/") ? listing.current_path : `${listing.current_path}/`;
  return listing.names.map((name, i) => ({
    name,
    path: folder + name,
    is_dir: listing.dirs[i] === 1,
    modified: listing.modified[i]!,
    size: listing.sizes[i]!,
  }));
}

/** A listing sent in its compact form as the record of the whole listing. */
export function compactTree(listing: CompactDirectory): DirectoryTree {
  const { current_path, current_name, has_parent, parent_path } = listing;
  return { current_path, current_name, entries: compactEntries(listing), has_parent, parent_path };
}

/** Folder path → its loaded entries. */
export type Listings = ReadonlyMap<string, readonly FileEntry[]>;

/** The text from the name's last "." to its end, lower-cased; the whole name when it has no ".". */
export function treeExtension(name: string): string {
  const dot = name.lastIndexOf(".");
  return (dot >= 0 ? name.slice(dot) : name).toLowerCase();
}

/** The tree's type filter: on the lower-cased extension; folders always pass. */
export function passesTreeType(entry: FileEntry, filter: TypeFilter): boolean {
  if (entry.is_dir || filter === "all") return true;
  const ext = treeExtension(entry.name);
  return filter === "markdown" ? ext === ".md" || ext === ".markdown" : ext === ".txt";
}

/** The flat list's type filter: on the name's ending, letter case counting. */
export function passesFlatType(entry: FileEntry, filter: TypeFilter): boolean {
  if (filter === "all") return true;
  const name = entry.name;
  return filter === "markdown" ? name.endsWith(".md") || name.endsWith(".markdown") : name.endsWith(".txt");
}

/**
 * The filter term of the search box's text: the text lower-cased (untrimmed), or null when the
 * trimmed text is empty or path-like at its start ("/" or "~"), which does not filter.
 */
export function searchTerm(text: string): string | null {
  const trimmed = text.trim();
  if (trimmed === "" || trimmed.startsWith("/") || trimmed.startsWith("~")) return null;
  return text.toLowerCase();
}

// Each entry's name and path lower-cased once, not again for every key typed into the search box
// (a listing keeps its entries' objects while they do not change).
const loweredEntries = new WeakMap<FileEntry, string>();

function loweredEntry(entry: FileEntry): string {
  let lowered = loweredEntries.get(entry);
  if (lowered === undefined) {
    // A term holds no NUL, so no match spans the two.
    lowered = `${entry.name.toLowerCase()}\u0000${entry.path.toLowerCase()}`;
    loweredEntries.set(entry, lowered);
  }
  return lowered;
}

export function entryMatches(entry: FileEntry, term: string): boolean {
  return loweredEntry(entry).includes(term);
}

/**
 * Whether anything in a folder's loaded listings, at any loaded depth, matches the term. The answer
 * for each folder is remembered, so a whole tree costs one pass over its loaded entries.
 */
export function folderContentMatcher(listings: Listings, term: string): (folderPath: string) => boolean {
  const known = new Map<string, boolean>();
  const below = (folderPath: string): boolean => {
    const cached = known.get(folderPath);
    if (cached !== undefined) return cached;
    known.set(folderPath, false);
    let found = false;
    for (const entry of listings.get(folderPath) ?? []) {
      // A child's path is always longer than its folder's, so this recursion ends.
      if (entryMatches(entry, term) || (entry.is_dir && entry.path !== folderPath && below(entry.path))) {
        found = true;
        break;
      }
    }
    known.set(folderPath, found);
    return found;
  };
  return below;
}

const treeNameOrder = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
/** The language whose rules the tree's name order follows, for a listing sorted before it arrives. */
export const treeNameLocale = treeNameOrder.resolvedOptions().locale;
const flatNameOrder = new Intl.Collator();

type Compare = (a: FileEntry, b: FileEntry) => number;

function keyOrder(key: SortKey, byName: Compare): Compare {
  switch (key) {
    case "name":
      return byName;
    case "date":
      return (a, b) => (a.modified || 0) - (b.modified || 0);
    case "size":
      return (a, b) => (a.size || 0) - (b.size || 0);
  }
}

function sorted(entries: readonly FileEntry[], key: SortKey, direction: SortDirection, byName: Compare): FileEntry[] {
  const byKey = keyOrder(key, byName);
  const sign = direction === "desc" ? -1 : 1;
  // Array sort is stable: equal entries keep the listing's order in both directions.
  return [...entries].sort((a, b) => {
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    return sign * byKey(a, b);
  });
}

/** The tree's order: folders first; names numeric-aware, ignoring case and accents. */
export function sortTreeEntries(entries: readonly FileEntry[], key: SortKey, direction: SortDirection): FileEntry[] {
  return sorted(entries, key, direction, (a, b) => treeNameOrder.compare(a.name, b.name));
}

/** The flat list's order: names lower-cased and compared by locale, without numeric ordering. */
export function sortFlatEntries(entries: readonly FileEntry[], key: SortKey, direction: SortDirection): FileEntry[] {
  return sorted(entries, key, direction, (a, b) => flatNameOrder.compare(a.name.toLowerCase(), b.name.toLowerCase()));
}

// Each listing is sorted once per order, not again for every key typed into the search box.
const sortedListings = new WeakMap<readonly FileEntry[], Map<string, FileEntry[]>>();

function sortedOnce(
  entries: readonly FileEntry[],
  list: "tree" | "flat",
  view: ListView,
  sort: (entries: readonly FileEntry[], key: SortKey, direction: SortDirection) => FileEntry[],
): FileEntry[] {
  let orders = sortedListings.get(entries);
  if (!orders) sortedListings.set(entries, (orders = new Map()));
  const order = `${list} ${view.sortKey} ${view.sortDirection}`;
  let sortedEntries = orders.get(order);
  if (!sortedEntries) orders.set(order, (sortedEntries = sort(entries, view.sortKey, view.sortDirection)));
  return sortedEntries;
}

// For each sorted list, its entries' lowered names and paths in the same order: a key typed into
// the search box is one pass over texts, with no lookup per entry.
const loweredLists = new WeakMap<readonly FileEntry[], string[]>();

function loweredOnce(entries: readonly FileEntry[]): string[] {
  let lowered = loweredLists.get(entries);
  if (!lowered) {
    lowered = entries.map(loweredEntry);
    loweredLists.set(entries, lowered);
  }
  return lowered;
}

// For each sorted list, where the entries holding a term are, for the last few terms: a term that
// holds an earlier one (the next key typed) looks only among that one's matches, and a term typed
// again (a key taken back) is answered as it was.
const TERMS_KEPT = 8;
const termMatches = new WeakMap<readonly FileEntry[], { term: string; places: readonly number[] }[]>();

function matchingPlaces(sortedEntries: readonly FileEntry[], term: string): readonly number[] {
  const lowered = loweredOnce(sortedEntries);
  let known = termMatches.get(sortedEntries);
  if (!known) termMatches.set(sortedEntries, (known = []));
  let among: readonly number[] | null = null;
  for (const before of known) {
    if (before.term === term) return before.places;
    if (term.includes(before.term) && (among === null || before.places.length < among.length)) among = before.places;
  }
  const places: number[] = [];
  if (among === null) {
    for (let i = 0; i < lowered.length; i++) if (lowered[i]!.includes(term)) places.push(i);
  } else {
    for (const i of among) if (lowered[i]!.includes(term)) places.push(i);
  }
  known.unshift({ term, places });
  if (known.length > TERMS_KEPT) known.pop();
  return places;
}

/** Entries in drawing order; a filtered list makes each entry only when it is asked for. */
export interface EntryList {
  readonly length: number;
  at(index: number): FileEntry | undefined;
}

/** The entries at `places` in a sorted list: no list of entries is made for a key typed into the search box. */
class Picked implements EntryList {
  constructor(
    private readonly sortedEntries: readonly FileEntry[],
    private readonly places: readonly number[],
  ) {}
  get length() {
    return this.places.length;
  }
  at(index: number) {
    const place = this.places[index];
    return place === undefined ? undefined : this.sortedEntries[place];
  }
}

// One list per places found, so the same matches give the same list.
const pickedLists = new WeakMap<readonly number[], Picked>();

function picked(sortedEntries: readonly FileEntry[], places: readonly number[]): EntryList {
  let list = pickedLists.get(places);
  if (!list) pickedLists.set(places, (list = new Picked(sortedEntries, places)));
  return list;
}

/**
 * The sorted entries that pass `keep`, or the sorted list itself when nothing filters. Only entries
 * that hold the term are offered, and, with `folders`, every folder (kept for what lies below it).
 */
function kept(
  sortedEntries: readonly FileEntry[],
  term: string | null,
  filters: boolean,
  folders: boolean,
  keep: (entry: FileEntry, matches: boolean) => boolean,
): EntryList {
  if (term === null && !filters) return sortedEntries;
  const out: number[] = [];
  if (term === null) {
    for (let i = 0; i < sortedEntries.length; i++) if (keep(sortedEntries[i]!, true)) out.push(i);
    return picked(sortedEntries, out);
  }
  const places = matchingPlaces(sortedEntries, term);
  let next = 0;
  // Folders come first in every order.
  for (let i = 0; folders && i < sortedEntries.length && sortedEntries[i]!.is_dir; i++) {
    const matches = places[next] === i;
    if (matches) next++;
    if (keep(sortedEntries[i]!, matches)) out.push(i);
  }
  if (!filters) {
    // Every entry that holds the term is kept: the places found serve as they are when no folder
    // was kept for what lies below it alone.
    return picked(sortedEntries, out.length === next ? places : out.concat(places.slice(next)));
  }
  for (; next < places.length; next++) if (keep(sortedEntries[places[next]!]!, true)) out.push(places[next]!);
  return picked(sortedEntries, out);
}

/** The entries of one tree level that are drawn, in drawing order. */
export function visibleTreeLevel(
  entries: readonly FileEntry[],
  view: ListView,
  folderHasMatch: (folderPath: string) => boolean,
): EntryList {
  // The sort is stable and ignores which entries are kept: filtering the sorted list is the same.
  return kept(
    sortedOnce(entries, "tree", view, sortTreeEntries),
    view.term,
    view.typeFilter !== "all",
    true,
    (entry, matches) => passesTreeType(entry, view.typeFilter) && (matches || (entry.is_dir && folderHasMatch(entry.path))),
  );
}

/** The flat list's rows in drawing order. */
export function visibleFlatFiles(files: readonly FileEntry[], view: ListView): EntryList {
  return kept(
    sortedOnce(files, "flat", view, sortFlatEntries),
    view.term,
    view.typeFilter !== "all",
    false,
    (entry, matches) => matches && passesFlatType(entry, view.typeFilter),
  );
}

/** A folder is drawn open when it is marked expanded or, while the search filters, anything loaded below it matches. */
export function isDrawnExpanded(
  folderPath: string,
  expanded: Readonly<Record<string, boolean>>,
  term: string | null,
  folderHasMatch: (folderPath: string) => boolean,
): boolean {
  return expanded[folderPath] === true || (term !== null && folderHasMatch(folderPath));
}

function sameEntry(a: FileEntry, b: FileEntry): boolean {
  return a.path === b.path && a.name === b.name && a.is_dir === b.is_dir && a.modified === b.modified && a.size === b.size;
}

/**
 * A new listing with every entry that did not change kept as the object already drawn, so its row
 * does not draw again; the old list itself when nothing changed at all.
 */
export function keptListing(old: readonly FileEntry[] | undefined, fresh: readonly FileEntry[]): readonly FileEntry[] {
  if (!old || old.length === 0) return fresh.length === 0 && old ? old : fresh;
  // A folder listed again mostly answers the same entries in the same order: they are matched by
  // place, and only from the first difference on by path.
  let same = 0;
  while (same < fresh.length && same < old.length && sameEntry(old[same]!, fresh[same]!)) same++;
  if (same === old.length && same === fresh.length) return old;
  // The first rows of a folder listed whole before: no need to look the rest up.
  if (same === fresh.length) return old.slice(0, same);
  const known = new Map<string, FileEntry>();
  for (let i = same; i < old.length; i++) if (!known.has(old[i]!.path)) known.set(old[i]!.path, old[i]!);
  const kept = old.slice(0, same);
  for (let i = same; i < fresh.length; i++) {
    const entry = fresh[i]!;
    const before = known.get(entry.path);
    kept.push(before && sameEntry(before, entry) ? before : entry);
  }
  return kept;
}
