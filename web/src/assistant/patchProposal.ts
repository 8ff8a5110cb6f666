// Finding the agent's patch proposal in the assistant's output, and the records the native patch
// commands exchange.

/** What goes to `propose_document_patch`; the native side judges the operation and the values. */
export interface PatchProposalRequest {
  operation: string;
  path: string;
  content?: unknown;
  expected_content?: unknown;
  new_path?: unknown;
  reason?: unknown;
}

/** The answer of `propose_document_patch`. */
export interface PendingPatch {
  id: string;
  operation: "create" | "update" | "delete" | "rename";
  /** The resolved absolute target. */
  path: string;
  new_path: string | null;
  reason: string | null;
  status: string;
  created_at: number;
  summary: string;
  preview: { before: string | null; after: string | null };
}

/** The answer of `approve_document_patch`. */
export interface PatchApprovalResponse {
  id: string;
  status: "applied" | "rejected";
  path: string;
  new_path: string | null;
}

const RESULT_HEADING = "# Codex Result";

/** The places a proposal may be, in the order they are tried. */
function* candidates(text: string): Generator<string> {
  for (const fence of text.matchAll(/```(?:json)?\s*([\s\S]*?)```/gi)) yield fence[1]!.trim();
  const heading = text.lastIndexOf(RESULT_HEADING);
  const tail = (heading < 0 ? text : text.slice(heading)).trim();
  yield tail;
  yield text;
  for (let brace = tail.indexOf("{"); brace >= 0; brace = tail.indexOf("{", brace + 1)) {
    yield tail.slice(brace).trim();
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function asProposal(parsed: unknown): PatchProposalRequest | null {
  const source = isObject(parsed) && parsed.patch !== undefined && parsed.patch !== null ? parsed.patch : parsed;
  if (!isObject(source) || typeof source.operation !== "string" || typeof source.path !== "string") return null;
  const proposal: PatchProposalRequest = { operation: source.operation, path: source.path };
  const pick = (value: unknown, alias: unknown) => (value === undefined || value === null ? alias : value);
  const fields: [keyof PatchProposalRequest, unknown][] = [
    ["content", source.content],
    ["expected_content", pick(source.expected_content, source.expectedContent)],
    ["new_path", pick(source.new_path, source.newPath)],
    ["reason", source.reason],
  ];
  for (const [key, value] of fields) if (value !== undefined) proposal[key] = value as never;
  return proposal;
}

/**
 * The first proposal in the output: fenced blocks first, then the latest "# Codex Result" section,
 * the whole text, and the section from each "{" on. Each candidate must be JSON as a whole; the
 * proposal is its `patch` member or the value itself, with a string `operation` and `path`.
 */
export function extractPatchProposal(output: string): PatchProposalRequest | null {
  const text = output.trim();
  if (!text) return null;
  for (const candidate of candidates(text)) {
    if (!candidate) continue;
    let parsed: unknown;
    try {
      parsed = JSON.parse(candidate);
    } catch {
      continue;
    }
    const proposal = asProposal(parsed);
    if (proposal) return proposal;
  }
  return null;
}
