// Renders the page into jsdom for flow tests, with React's act() around every step.

import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

declare global {
  // Tells React that updates in tests are wrapped in act().
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}
globalThis.IS_REACT_ACT_ENVIRONMENT = true;

export interface RenderedPage {
  container: HTMLElement;
  /** The element with this tooltip; throws when there is none. */
  byTitle(title: string): HTMLElement;
  /** Renders another element into the same root. */
  rerender(node: ReactNode): void;
  /** Runs fn inside act() and lets React finish its updates. */
  step(fn: () => unknown): Promise<void>;
  unmount(): Promise<void>;
}

export async function renderPage(node: ReactNode): Promise<RenderedPage> {
  const container = document.createElement("div");
  document.body.append(container);
  let root: Root | null = createRoot(container);
  await act(async () => root!.render(node));
  const page: RenderedPage = {
    container,
    byTitle(title) {
      const found = [...container.querySelectorAll<HTMLElement>("[title]")].find((e) => e.title === title);
      if (!found) throw new Error(`nothing with the tooltip ${title}`);
      return found;
    },
    rerender(next) {
      root?.render(next);
    },
    async step(fn) {
      await act(async () => {
        await fn();
      });
    },
    async unmount() {
      if (!root) return;
      const current = root;
      root = null;
      await act(async () => current.unmount());
      container.remove();
    },
  };
  mounted.push(page);
  return page;
}

const mounted: RenderedPage[] = [];

/** Unmounts every page a test left mounted; call it from afterEach. */
export async function unmountAll(): Promise<void> {
  while (mounted.length > 0) await mounted.pop()!.unmount();
}

export function keyDown(init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  window.dispatchEvent(event);
  return event;
}
