import { memo, useDeferredValue, useMemo, type MouseEvent } from "react";
import { openUrl } from "../bridge";
import { openerTarget, previewTitle } from "../editing/markdown";
import { blockHtml, planPreview, type PreviewPlan } from "../editing/previewBlocks";

interface BlockProps {
  source: string;
  plan: Pick<PreviewPlan, "definitions" | "definitionsKey">;
}

/** One independently converted block; it converts (or takes from the cache) only when its source changed. */
const PreviewBlock = memo(
  function PreviewBlock({ source, plan }: BlockProps) {
    return <div className="preview-block" dangerouslySetInnerHTML={{ __html: blockHtml(source, plan) }} />;
  },
  (before, after) => before.source === after.source && before.plan.definitionsKey === after.plan.definitionsKey,
);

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
 * The rendered document. It follows the editor text as a deferred render: typing draws the editor
 * first and the preview when the page has time, block by block.
 */
export const Preview = memo(function Preview({ text, name }: PreviewProps) {
  const shown = useDeferredValue(text, "");
  // The same elements while the shown text stays: a keystroke's first render passes the blocks at once.
  const blocks = useMemo(() => {
    const plan = planPreview(shown);
    return plan.blocks.map((block) => <PreviewBlock key={block.key} source={block.source} plan={plan} />);
  }, [shown]);
  return (
    <div
      className="preview-wrapper"
      onClick={followLink}
      onAuxClick={(event) => {
        if (linkedElement(event)) event.preventDefault();
      }}
    >
      <h1 className="preview-title">{previewTitle(name)}</h1>
      {blocks}
    </div>
  );
});
