/** The context menu of the plain editor and the zen sheet. */
export function EditorContextMenu() {
  return null;
}
