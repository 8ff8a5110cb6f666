/** The toolbar's controls for the open document. */
export function DocumentControls() {
  return null;
}
