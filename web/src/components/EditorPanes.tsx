/** The plain editor and the live preview of the open document. */
export function EditorPanes() {
  return null;
}
