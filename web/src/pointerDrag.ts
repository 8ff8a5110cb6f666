// Dragging a divider: the pointer is followed until its button is released, with the column-resize
// cursor on the whole page meanwhile.

/**
 * Starts following the pointer; the returned function ends the drag early (when its owner goes away)
 * and does nothing once the drag has ended.
 */
export function followColumnDrag(onMove: (event: MouseEvent) => void): () => void {
  let ended = false;
  const onUp = () => {
    if (ended) return;
    ended = true;
    document.body.style.cursor = "default";
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", onUp);
  };
  document.body.style.cursor = "col-resize";
  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", onUp);
  return onUp;
}
