import { useSyncExternalStore } from "react";

/** An area's state outside React: flows read and change it at any time, components subscribe to parts of it. */
export interface Store<T> {
  /** The state as of now. */
  get(): T;
  /** Merges a change; nothing is told (and nothing draws again) when no field actually changed. */
  set(change: Partial<T> | ((state: T) => Partial<T>)): void;
  subscribe(listener: () => void): () => void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(change) {
      const delta = typeof change === "function" ? change(state) : change;
      let next: T | null = null;
      for (const key of Object.keys(delta) as (keyof T)[]) {
        if (Object.is(delta[key], state[key])) continue;
        next ??= { ...state };
        next[key] = delta[key] as T[keyof T];
      }
      if (!next) return;
      state = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}

/** The part of the store's state the selector picks; the component draws again only when that part changes. */
export function useStore<T, S>(store: Store<T>, select: (state: T) => S): S {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}
