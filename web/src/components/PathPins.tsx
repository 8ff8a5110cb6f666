/** The path pins panel of the sticky panel, shown with or without a root folder. */
export function PathPins() {
  return null;
}
