/** The file browser's item menu. */
export function ItemMenu() {
  return null;
}
