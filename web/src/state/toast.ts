import { createStore } from "./store";

export const TOAST_MS = 2000;

export interface ToastState {
  message: string;
  visible: boolean;
}

/**
 * The one toast of the page. A new message replaces the shown one at once and restarts the hiding
 * time, so an earlier message's timer never hides a later message early. Hiding keeps the text.
 */
export function createToast() {
  const store = createStore<ToastState>({ message: "", visible: false });
  let timer: ReturnType<typeof setTimeout> | undefined;
  return {
    store,
    show(message: string) {
      clearTimeout(timer);
      store.set({ message, visible: true });
      timer = setTimeout(() => {
        timer = undefined;
        store.set({ visible: false });
      }, TOAST_MS);
    },
    /** Stops the pending hiding; the page calls it when it ends. */
    dispose: () => clearTimeout(timer),
  };
}

export type ToastArea = ReturnType<typeof createToast>;
