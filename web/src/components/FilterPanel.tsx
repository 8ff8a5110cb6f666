/** With a root folder: the search box, the recent changes panel, the type filter and the sort row. */
export function FilterPanel() {
  return null;
}
