/** The sticky panel's row of open buttons and, with a root folder, the new-item buttons. */
export function FileBrowserActions() {
  return null;
}
