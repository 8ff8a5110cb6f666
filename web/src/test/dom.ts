// Small DOM actions for flow tests: typing into React-controlled fields, pointer and key events.

/** Sets a field's value the way typing does, so React's change handler sees it. */
export function typeText(field: HTMLInputElement | HTMLTextAreaElement, value: string): void {
  const prototype = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(prototype, "value")!.set!.call(field, value);
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

export function rightClick(element: Element, clientX = 40, clientY = 60): void {
  element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX, clientY }));
}

/** Moves the pointer onto an element (React's enter events come from "mouseover"). */
export function hover(element: Element): void {
  element.dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));
}

export function pressKey(element: Element, init: KeyboardEventInit): KeyboardEvent {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  element.dispatchEvent(event);
  return event;
}

/** The elements matching selector whose text is exactly text. */
export function withText<E extends Element = HTMLElement>(root: ParentNode, selector: string, text: string): E[] {
  return [...root.querySelectorAll<E>(selector)].filter((e) => e.textContent === text);
}

/** The one element matching selector with exactly this text; throws otherwise. */
export function oneWithText<E extends Element = HTMLElement>(root: ParentNode, selector: string, text: string): E {
  const found = withText<E>(root, selector, text);
  if (found.length !== 1) throw new Error(`${found.length} elements ${selector} read ${JSON.stringify(text)}`);
  return found[0]!;
}
