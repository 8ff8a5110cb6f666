import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { followColumnDrag } from "../pointerDrag";

export const SIDEBAR_START_WIDTH = 240;
export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 450;

/** The width for a drag that started at startWidth and has moved the pointer by dx pixels. */
export function draggedSidebarWidth(startWidth: number, dx: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, startWidth + dx));
}

export function useSidebar() {
  const [open, setOpen] = useState(true);
  const [width, setWidth] = useState(SIDEBAR_START_WIDTH);
  const endDrag = useRef<(() => void) | null>(null);

  const toggle = useCallback(() => setOpen((o) => !o), []);

  const startResize = useCallback(
    (event: ReactMouseEvent) => {
      event.preventDefault();
      endDrag.current?.();
      const startX = event.clientX;
      const startWidth = width;
      endDrag.current = followColumnDrag((move) => setWidth(draggedSidebarWidth(startWidth, move.clientX - startX)));
    },
    [width],
  );

  useEffect(() => () => endDrag.current?.(), []);

  return { open, width, toggle, startResize };
}
