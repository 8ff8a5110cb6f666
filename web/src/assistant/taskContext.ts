// The Markdown task context handed to the coding agent: the request, the open document and the
// context pack's passages with their paths and line ranges.

import type { ContextPackChunk, ContextPackResponse } from "../generated/bridge";

export const TASK_INSTRUCTION =
  "Use the source paths and line ranges above as the bounded context. Propose edits as patches; do not write directly without Velmora approval.";

function renderSource(chunk: ContextPackChunk, number: number): string {
  const lines = [`### Source ${number}: ${chunk.path}`];
  if (chunk.heading_path) lines.push(`Heading: ${chunk.heading_path}`);
  lines.push(`Lines: ${chunk.line_start}-${chunk.line_end}`, "", chunk.text);
  return lines.join("\n");
}

/** The task context for a pack; activePath is the open document's path, or null. */
export function renderTaskContext(response: ContextPackResponse, activePath: string | null): string {
  const sources =
    response.chunks.length === 0 ? "(no matching sources)" : response.chunks.map((chunk, i) => renderSource(chunk, i + 1)).join("\n\n");
  return [
    "# Codex Task Context",
    "",
    "## Request",
    "",
    response.query,
    "",
    "## Active File",
    "",
    activePath ?? "(none)",
    "",
    "## Sources",
    "",
    sources,
    "",
    "## Instruction",
    "",
    TASK_INSTRUCTION,
  ].join("\n");
}
