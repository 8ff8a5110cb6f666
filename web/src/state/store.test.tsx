import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createStore, useStore, type Store } from "./store";

interface Counts {
  a: number;
  b: number;
  list: readonly number[];
}

describe("createStore", () => {
  it.each([
    { change: { a: 1 }, told: 1, state: { a: 1, b: 0 } },
    { change: { a: 0 }, told: 0, state: { a: 0, b: 0 } },
    { change: (s: Counts) => ({ b: s.b + 2 }), told: 1, state: { a: 0, b: 2 } },
    { change: {}, told: 0, state: { a: 0, b: 0 } },
  ])("set($change) tells listeners $told time(s)", ({ change, told, state }) => {
    const store = createStore<Counts>({ a: 0, b: 0, list: [] });
    const before = store.get();
    let heard = 0;
    store.subscribe(() => heard++);
    store.set(change);
    expect(heard).toBe(told);
    expect(store.get()).toMatchObject(state);
    // An unchanged state keeps its object, so selectors of it stay equal.
    expect(store.get() === before).toBe(told === 0);
  });

  it("stops telling a listener once it unsubscribed, also from inside another listener", () => {
    const store = createStore({ a: 0 });
    const heard: string[] = [];
    let stopSecond = () => {};
    store.subscribe(() => {
      heard.push("first");
      stopSecond();
    });
    stopSecond = store.subscribe(() => heard.push("second"));
    store.set({ a: 1 });
    store.set({ a: 2 });
    expect(heard).toEqual(["first", "second", "first"]);
  });
});

function Count({ store, field }: { store: Store<Counts>; field: "a" | "b" }) {
  const value = useStore(store, (s) => s[field]);
  drawn[field]++;
  return <output aria-label={field}>{value}</output>;
}
const drawn = { a: 0, b: 0 };

describe("useStore", () => {
  afterEach(() => {
    cleanup();
    drawn.a = drawn.b = 0;
  });

  it("draws a component again only when the part it selected changed", () => {
    const store = createStore<Counts>({ a: 0, b: 0, list: [] });
    render(
      <>
        <Count store={store} field="a" />
        <Count store={store} field="b" />
      </>,
    );
    act(() => store.set({ a: 5 }));
    act(() => store.set({ list: [1] }));
    expect(screen.getByLabelText("a").textContent).toBe("5");
    expect(screen.getByLabelText("b").textContent).toBe("0");
    expect(drawn).toEqual({ a: 2, b: 1 });
  });
});
