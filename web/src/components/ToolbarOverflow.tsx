import { Ellipsis } from "lucide-react";
import { useEffect, useLayoutEffect, useState, type ReactNode, type RefObject } from "react";
import { MenuButton } from "./ItemMenu";

/** A toolbar button that moves into the overflow menu when the toolbar is too narrow for it. */
export interface ToolbarAction {
  key: string;
  /** Its tooltip, and its label in the overflow menu. */
  title: string;
  onClick(): void;
}

/** Whether an element shows all of its text up to its own maximum width. */
const showsWhole = (element: HTMLElement | null) =>
  !element || element.clientWidth >= Math.min(element.scrollWidth, parseFloat(getComputedStyle(element).maxWidth) || Infinity) - 1;

/**
 * How many of the `count` overflowable buttons go into the menu: as few as leave the crumbs (the
 * document's name first of all) their whole width and nothing cut off. Tried after each drawing,
 * from none hidden whenever the toolbar's width or what `key` names changes; all before the paint.
 */
export function useToolbarFit(count: number, key: string, left: RefObject<HTMLElement | null>): number {
  const [hidden, setHidden] = useState(0);
  const [width, setWidth] = useState(0);

  useEffect(() => {
    const toolbar = left.current?.parentElement;
    if (!toolbar || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(toolbar.clientWidth));
    observer.observe(toolbar);
    return () => observer.disconnect();
  }, [left]);

  useLayoutEffect(() => setHidden(0), [width, key]);

  // After every drawing, since what overflows is the layout's say, not a value here; one more button
  // is hidden at a time until all fits or all are hidden, so drawings settle.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const side = left.current;
    const toolbar = side?.parentElement;
    if (!side || !toolbar || hidden >= count) return;
    const cut = (element: HTMLElement) => element.scrollWidth > element.clientWidth + 1;
    const crumbsWhole = [...side.querySelectorAll<HTMLElement>(".breadcrumb-item")].every(showsWhole);
    if (cut(side) || cut(toolbar) || !crumbsWhole) setHidden(hidden + 1);
  });

  return Math.min(hidden, count);
}

/** The "…" button and its menu of the buttons that did not fit. */
export function ToolbarOverflow({ actions }: { actions: readonly ToolbarAction[] }) {
  const [open, setOpen] = useState(false);
  // A click anywhere else closes the menu.
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    window.addEventListener("click", close);
    return () => window.removeEventListener("click", close);
  }, [open]);
  if (actions.length === 0) return null;
  let menu: ReactNode = null;
  if (open) {
    menu = (
      <div className="tree-item-dropdown toolbar-overflow-menu" role="menu" onClick={(event) => event.stopPropagation()}>
        {actions.map((action) => (
          <MenuButton
            key={action.key}
            label={action.title}
            onClick={() => {
              setOpen(false);
              action.onClick();
            }}
          />
        ))}
      </div>
    );
  }
  return (
    <span className="toolbar-overflow">
      <button
        type="button"
        className={open ? "icon-btn icon-action-btn active" : "icon-btn icon-action-btn"}
        title="その他の操作"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={(event) => {
          event.stopPropagation();
          setOpen((value) => !value);
        }}
      >
        <Ellipsis size={15} />
      </button>
      {menu}
    </span>
  );
}
