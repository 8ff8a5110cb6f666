/** The work board section at the top of the tree container. */
export function WorkBoard() {
  return null;
}
