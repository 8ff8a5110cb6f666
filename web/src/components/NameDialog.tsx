/** The dialog that names a new file or folder, or renames an item. */
export function NameDialog() {
  return null;
}
