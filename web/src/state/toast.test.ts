import { afterEach, expect, it, vi } from "vitest";
import { createToast, TOAST_MS } from "./toast";

afterEach(() => vi.useRealTimers());

it("hides a message 2,000 ms after the latest one, keeping its text", () => {
  vi.useFakeTimers();
  const toast = createToast();
  const shown = () => toast.store.get();
  expect(shown()).toEqual({ message: "", visible: false });

  toast.show("first");
  expect(shown()).toEqual({ message: "first", visible: true });

  vi.advanceTimersByTime(1500);
  toast.show("second");
  // The first message's timer would fire here; the second message must stay.
  vi.advanceTimersByTime(TOAST_MS - 1);
  expect(shown()).toEqual({ message: "second", visible: true });

  vi.advanceTimersByTime(1);
  expect(shown()).toEqual({ message: "second", visible: false });
});
