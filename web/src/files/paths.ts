// Path texts as the page handles them: "/"-separated, compared as text, never resolved.

export const WHOLE_FILESYSTEM_REFUSED = "ファイルシステム全体は開けません。中のフォルダを選んでください";

/** "/" or a drive root ("C:", "C:\", "C:/" ...), spaces around it ignored. */
export function isFilesystemRoot(path: string): boolean {
  const trimmed = path.trim();
  return trimmed === "/" || /^[A-Za-z]:[\\/]*$/.test(trimmed);
}

/** The text after the last "/" (the whole text without one). */
export function lastComponent(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** The text before the last "/" (empty without one). */
export function beforeLastSlash(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash >= 0 ? path.slice(0, slash) : "";
}

/** True when path lies below folder: it begins with the folder's path and a "/". */
export function isInside(path: string, folder: string): boolean {
  return path.startsWith(folder + "/");
}

/** The item's path after renaming it to name, in the same folder. */
export function renamedPath(itemPath: string, name: string): string {
  return `${beforeLastSlash(itemPath)}/${name}`;
}

/**
 * Where a path ends up when the item at oldPath is renamed to newPath: the item itself, something
 * inside it, or (null) something unaffected.
 */
export function pathAfterRename(path: string, oldPath: string, newPath: string): string | null {
  if (path === oldPath) return newPath;
  if (isInside(path, oldPath)) return newPath + path.slice(oldPath.length);
  return null;
}

/**
 * The n-th name for a copy of the file beside it: "a (コピー).md", then "a (コピー 2).md"; the
 * extension is the text from the name's last "." (none for a name that starts with its only ".").
 */
export function copyPath(path: string, n: number): string {
  const name = lastComponent(path);
  const dot = name.lastIndexOf(".");
  const [stem, extension] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  const folder = path.slice(0, path.length - name.length);
  return `${folder}${stem} (コピー${n > 1 ? ` ${n}` : ""})${extension}`;
}

export interface Crumb {
  name: string;
  path: string;
}

/**
 * The root folder header's crumbs: the last two components, each with its own path ("/" and the
 * components up to it).
 */
export function rootCrumbs(rootPath: string): Crumb[] {
  const parts = rootPath.split("/").filter((part) => part !== "");
  const crumbs = parts.map((name, i) => ({ name, path: "/" + parts.slice(0, i + 1).join("/") }));
  return crumbs.slice(-2);
}

/** The toolbar's crumbs of the open document: its last two non-empty components. */
export function documentCrumbs(documentPath: string): string[] {
  return documentPath
    .split("/")
    .filter((part) => part !== "")
    .slice(-2);
}

/**
 * The folder of a file relative to the root folder: empty outside the root folder and for a file
 * directly in it. Either separator counts.
 */
export function relativeFolder(path: string, rootPath: string | null): string {
  if (!rootPath) return "";
  let rest: string;
  if (path.startsWith(rootPath + "/") || path.startsWith(rootPath + "\\")) rest = path.slice(rootPath.length + 1);
  else return "";
  const cut = Math.max(rest.lastIndexOf("/"), rest.lastIndexOf("\\"));
  return cut >= 0 ? rest.slice(0, cut) : "";
}

/** Typed text that names a path rather than a search: it starts like one or holds a "/". */
export function isPathLike(text: string): boolean {
  const t = text.trim();
  return t.startsWith("/") || t.startsWith("~") || t.startsWith("./") || t.startsWith("../") || t === "." || t === ".." || t.includes("/");
}

/** Where typed relative paths start: the root folder, else the open document's folder, else nowhere. */
export function baseFolder(rootPath: string | null, documentPath: string | null): string | null {
  if (rootPath) return rootPath;
  if (documentPath !== null) return beforeLastSlash(documentPath);
  return null;
}

/**
 * Where a content hit lies, as its row shows it: the file's name in the folder the index gives as
 * its display path ("." for the root folder), so two hits with one heading tell their files apart.
 */
export function contentHitFile(displayFolder: string, name: string): string {
  return displayFolder === "." || displayFolder === "" ? name : `${displayFolder}/${name}`;
}
