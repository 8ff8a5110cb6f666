import { useCallback, useState } from "react";

/** Zen mode: the full-window writing layout in place of the normal one. */
export function useZenMode() {
  const [on, setOn] = useState(false);
  const enter = useCallback(() => setOn(true), []);
  const leave = useCallback(() => setOn(false), []);
  return { on, enter, leave };
}
