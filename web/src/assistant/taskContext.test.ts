// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ContextPackChunk } from "../generated/bridge";
import { renderTaskContext } from "./taskContext";

const chunk = (over: Partial<ContextPackChunk>): ContextPackChunk => ({
  path: "/w/a.md",
  heading_path: null,
  line_start: 1,
  line_end: 2,
  modified_time: 0,
  score_reason: "lexical body match: x",
  text: "body",
  ...over,
});

const INSTRUCTION =
  "## Instruction\n\nUse the source paths and line ranges above as the bounded context. Propose edits as patches; do not write directly without Velmora approval.";

describe("renderTaskContext", () => {
  it("numbers the sources, gives a heading line only when there is one, and ends without a line break", () => {
    const text = renderTaskContext(
      {
        query: "how does saving work",
        root_dir: "/w/",
        token_budget: 4000,
        chunks: [
          chunk({
            path: "/w/docs/save.md",
            heading_path: "Saving > Auto-save",
            line_start: 3,
            line_end: 9,
            text: "## Auto-save\nafter 1.5 s",
          }),
          chunk({ path: "/w/b.md", heading_path: "", line_start: 1, line_end: 1, text: "intro" }),
        ],
      },
      "/w/docs/save.md",
    );
    expect(text).toBe(
      [
        "# Codex Task Context",
        "",
        "## Request",
        "",
        "how does saving work",
        "",
        "## Active File",
        "",
        "/w/docs/save.md",
        "",
        "## Sources",
        "",
        "### Source 1: /w/docs/save.md",
        "Heading: Saving > Auto-save",
        "Lines: 3-9",
        "",
        "## Auto-save",
        "after 1.5 s",
        "",
        "### Source 2: /w/b.md",
        "Lines: 1-1",
        "",
        "intro",
        "",
        INSTRUCTION,
      ].join("\n"),
    );
  });

  it("says when there are no sources and no open document", () => {
    expect(renderTaskContext({ query: "q", root_dir: "/w", token_budget: 4000, chunks: [] }, null)).toBe(
      `# Codex Task Context\n\n## Request\n\nq\n\n## Active File\n\n(none)\n\n## Sources\n\n(no matching sources)\n\n${INSTRUCTION}`,
    );
  });
});
