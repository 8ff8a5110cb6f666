import { memo, useEffect, useRef, type MouseEvent } from "react";
import { openUrl } from "../bridge";
import { openerTarget, previewTitle } from "../editing/markdown";
import { blockHtml, blocksHtml, planPreview, usesDefinitions, type PreviewBlock } from "../editing/previewBlocks";
import { sinceLastKeyEvent } from "../state/inputSettled";

/** How long one slice of drawing may hold the page while keys come: a key waits at most this. */
const SLICE_MS = 6;
/** While no key came for this long, slices are longer and follow each other: a long preview appears sooner. */
const QUIET_AFTER_MS = 400;
const QUIET_SLICE_MS = 24;

/** How much text one conversion takes: the sanitiser is set up once for all of it. */
const BATCH_CHARS = 1500;

/** Blocks drawn into one chunk, which the page lays out and paints only near the view. */
const CHUNK_BLOCKS = 64;

interface DrawnBlock {
  block: PreviewBlock;
  definitionsKey: string;
  element: HTMLElement;
}

/**
 * Runs the next slice: at once after the page's frame while no key comes, else when the page is idle
 * (or soon, where the engine has no idle callbacks). Returns its cancel.
 */
function nextSlice(task: (until: number) => void): () => void {
  if (sinceLastKeyEvent() > QUIET_AFTER_MS) {
    // Each channel is closed once used: an open port keeps its handler, and the drawing, alive.
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      task(performance.now() + QUIET_SLICE_MS);
    };
    channel.port2.postMessage(null);
    return () => channel.port1.close();
  }
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback((deadline) => task(performance.now() + Math.min(SLICE_MS, deadline.timeRemaining())), { timeout: 250 });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(() => task(performance.now() + SLICE_MS), 0);
  return () => clearTimeout(id);
}

/** Takes a block away, and its chunk with its last block. */
function remove(element: HTMLElement): void {
  const chunk = element.parentElement;
  element.remove();
  if (chunk && !chunk.firstElementChild) chunk.remove();
}

/**
 * Draws a plan's blocks into a container and keeps them in step with the next plans, a slice at a
 * time: a block the plan kept stays drawn; the blocks that went go at once; new ones are converted
 * and put in place, a few each slice, on idle time.
 */
class BlockDrawing {
  private drawn: DrawnBlock[] = [];
  private plan = planPreview("");
  private wanted = new Set<PreviewBlock>();
  private cancel: (() => void) | null = null;

  constructor(private readonly container: HTMLElement) {
    container.replaceChildren();
  }

  show(text: string): void {
    const plan = planPreview(text, this.plan);
    if (plan !== this.plan) this.wanted = new Set(plan.blocks);
    this.plan = plan;
    this.stop();
    this.draw(performance.now() + SLICE_MS);
  }

  stop(): void {
    this.cancel?.();
    this.cancel = null;
  }

  /** Puts a block before the given one, in its chunk, or at the end, in the last chunk while it has room. */
  private place(element: HTMLElement, before: HTMLElement | null): void {
    if (before) {
      before.before(element);
      return;
    }
    let chunk = this.container.lastElementChild;
    if (!chunk || chunk.childElementCount >= CHUNK_BLOCKS) {
      chunk = document.createElement("div");
      chunk.className = "preview-chunk";
      this.container.append(chunk);
    }
    chunk.append(element);
  }

  private draw(until: number): void {
    const { blocks, definitionsKey } = this.plan;
    const previous = this.drawn;
    const drawn: DrawnBlock[] = [];
    let old = 0;
    let converted = 0;
    let done = true;
    const dropUnwanted = () => {
      while (old < previous.length && !this.wanted.has(previous[old]!.block)) remove(previous[old++]!.element);
    };
    // New blocks are converted a few KB at a time, together with the blocks that follow them.
    const ready = new Map<PreviewBlock, string>();
    const htmlOf = (block: PreviewBlock, at: number) => {
      if (!ready.has(block)) {
        const batch: PreviewBlock[] = [];
        for (let i = at, size = 0; i < blocks.length && size < BATCH_CHARS; i++) {
          batch.push(blocks[i]!);
          size += blocks[i]!.source.length;
        }
        blocksHtml(
          batch.map((b) => b.source),
          this.plan,
        ).forEach((html, i) => ready.set(batch[i]!, html));
      }
      return ready.get(block)!;
    };
    // The plan keeps its blocks' order, so drawn blocks it kept come in the same order.
    for (const [at, block] of blocks.entries()) {
      dropUnwanted();
      if (previous[old]?.block === block) {
        drawn.push(previous[old++]!);
      } else if (converted++ === 0 || performance.now() < until) {
        const element = document.createElement("div");
        element.className = "preview-block";
        element.innerHTML = htmlOf(block, at);
        this.place(element, previous[old]?.element ?? null);
        drawn.push({ block, definitionsKey, element });
      } else {
        done = false;
      }
    }
    while (old < previous.length) remove(previous[old++]!.element);
    this.drawn = drawn;
    // Blocks kept under definitions that changed since: drawn again where their HTML differs.
    for (const entry of drawn) {
      if (entry.definitionsKey === definitionsKey) continue;
      if (usesDefinitions(entry.block.source)) {
        if (performance.now() >= until) {
          done = false;
          break;
        }
        const html = blockHtml(entry.block.source, this.plan);
        if (entry.element.innerHTML !== html) entry.element.innerHTML = html;
      }
      entry.definitionsKey = definitionsKey;
    }
    if (!done) this.cancel = nextSlice((next) => this.draw(next));
  }
}

/** Whether an element carries a link that a click would follow (href, or SVG's xlink:href). */
function carriesLink(element: Element): boolean {
  return Array.from(element.attributes).some((a) => a.localName === "href" || a.name === "xlink:href");
}

/** The element at or above the click's target, inside the preview, whose link the click would follow. */
function linkedElement(event: MouseEvent<HTMLElement>): Element | null {
  for (let at = event.target as Element | null; at && at !== event.currentTarget; at = at.parentElement) {
    if (at.localName === "a" || at.localName === "area" || carriesLink(at)) return at;
  }
  return null;
}

/** A link in the preview never moves the page: web and mail links go to the system's opener. */
function followLink(event: MouseEvent<HTMLElement>) {
  const link = linkedElement(event);
  if (!link) return;
  event.preventDefault();
  const target = openerTarget(link.getAttribute("href"));
  if (target) openUrl(target).catch((error: unknown) => console.error("Failed to open link:", error));
}

export interface PreviewProps {
  text: string;
  name: string;
}

/**
 * The rendered document. It follows the editor text block by block on idle time: a changed block is
 * converted and drawn again, the rest stays; a long document is drawn a slice at a time, so no key
 * waits for it.
 */
export const Preview = memo(function Preview({ text, name }: PreviewProps) {
  const blocksRef = useRef<HTMLDivElement | null>(null);
  const drawing = useRef<BlockDrawing | null>(null);
  useEffect(() => {
    drawing.current ??= new BlockDrawing(blocksRef.current!);
    drawing.current.show(text);
  }, [text]);
  useEffect(
    () => () => {
      drawing.current?.stop();
      drawing.current = null;
    },
    [],
  );
  return (
    <div
      className="preview-wrapper"
      onClick={followLink}
      onAuxClick={(event) => {
        if (linkedElement(event)) event.preventDefault();
      }}
    >
      <h1 className="preview-title">{previewTitle(name)}</h1>
      <div className="preview-blocks" ref={blocksRef} />
    </div>
  );
});
