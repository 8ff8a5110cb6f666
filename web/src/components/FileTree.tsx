/** The root folder's lazily loaded tree, or its flat list in files-only mode. */
export function FileTree() {
  return null;
}
