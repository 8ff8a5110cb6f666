/** The root folder's history buttons, breadcrumbs and menu button. */
export function RootFolderHeader() {
  return null;
}
