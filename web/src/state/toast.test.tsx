// @vitest-environment jsdom
import { afterEach, expect, it, vi } from "vitest";
import { Toast } from "../components/Toast";
import { renderPage, unmountAll } from "../test/renderPage";
import { TOAST_MS, useToast } from "./toast";

let show: (message: string) => void = () => undefined;

function Harness() {
  const { toast, showToast } = useToast();
  show = showToast;
  return <Toast toast={toast} />;
}

afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
});

it("hides a message 2,000 ms after the latest one, keeping its text", async () => {
  vi.useFakeTimers();
  const page = await renderPage(<Harness />);
  const toast = () => page.container.querySelector(".toast-notification")!;
  expect(toast().className).toBe("toast-notification");

  await page.step(() => show("first"));
  expect([toast().className, toast().textContent]).toEqual(["toast-notification visible", "first"]);

  await page.step(() => vi.advanceTimersByTime(1500));
  await page.step(() => show("second"));
  // The first message's timer would fire here; the second message must stay.
  await page.step(() => vi.advanceTimersByTime(TOAST_MS - 1));
  expect([toast().className, toast().textContent]).toEqual(["toast-notification visible", "second"]);

  await page.step(() => vi.advanceTimersByTime(1));
  expect([toast().className, toast().textContent]).toEqual(["toast-notification", "second"]);
});
