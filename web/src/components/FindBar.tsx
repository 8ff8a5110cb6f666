/** The find and replace bar, shown while a document is open. */
export function FindBar() {
  return null;
}
