/** Zen mode's full-window writing layout. */
export function ZenLayout() {
  return null;
}
