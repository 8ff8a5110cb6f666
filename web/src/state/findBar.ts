import { useCallback, useState } from "react";

/** The find and replace bar between the toolbar and the workspace. */
export function useFindBar() {
  const [open, setOpen] = useState(false);
  const openBar = useCallback(() => setOpen(true), []);
  const close = useCallback(() => setOpen(false), []);
  return { open, openBar, close };
}
