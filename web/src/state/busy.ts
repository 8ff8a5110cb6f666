import { createStore } from "./store";

export interface BusyState {
  visible: boolean;
  text: string;
}

/** The busy overlay: while visible it covers the window and blocks the pointer. */
export function createBusy() {
  const store = createStore<BusyState>({ visible: false, text: "" });
  return { store, set: (visible: boolean, text: string) => store.set({ visible, text }) };
}

export type BusyArea = ReturnType<typeof createBusy>;
