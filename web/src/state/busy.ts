import { useCallback, useState } from "react";

export interface BusyState {
  visible: boolean;
  text: string;
}

/** The busy overlay: while visible it covers the window and blocks the pointer. */
export function useBusyOverlay() {
  const [busy, setBusyState] = useState<BusyState>({ visible: false, text: "" });
  const setBusy = useCallback((visible: boolean, text: string) => setBusyState({ visible, text }), []);
  return { busy, setBusy };
}
