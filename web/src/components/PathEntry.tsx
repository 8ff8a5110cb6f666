/** Without a root folder: the path field that opens a typed file or folder. */
export function PathEntry() {
  return null;
}
