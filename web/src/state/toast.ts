import { useCallback, useEffect, useRef, useState } from "react";

export const TOAST_MS = 2000;

export interface ToastState {
  message: string;
  visible: boolean;
}

/**
 * The one toast of the page. A new message replaces the shown one at once and restarts the hiding
 * time, so an earlier message's timer never hides a later message early. Hiding keeps the text.
 */
export function useToast() {
  const [toast, setToast] = useState<ToastState>({ message: "", visible: false });
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const showToast = useCallback((message: string) => {
    clearTimeout(timer.current);
    setToast({ message, visible: true });
    timer.current = setTimeout(() => {
      timer.current = undefined;
      setToast((shown) => ({ ...shown, visible: false }));
    }, TOAST_MS);
  }, []);

  useEffect(() => () => clearTimeout(timer.current), []);

  return { toast, showToast };
}
