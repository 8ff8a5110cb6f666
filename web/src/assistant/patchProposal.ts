// Finding the agent's patch proposal in the assistant's output.

import type { PatchProposalRequest } from "../generated/bridge";

const RESULT_HEADING = "# Codex Result";

/**
 * The object that starts at text[open] ("{"), up to its matching "}", with braces inside JSON
 * strings ignored; null when the text ends first.
 */
export function balancedObject(text: string, open: number): string | null {
  let depth = 0;
  let inString = false;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
    } else if (c === "{") {
      depth++;
    } else if (c === "}" && --depth === 0) {
      return text.slice(open, i + 1);
    }
  }
  return null;
}

const lineStartBefore = (text: string, at: number) => text.lastIndexOf("\n", at - 1) + 1;
const lineEndAfter = (text: string, at: number) => {
  const end = text.indexOf("\n", at);
  return end < 0 ? text.length : end;
};

/** A run of three or more backticks or tildes; the tildes only where a line begins. */
function nextFenceRun(text: string, from: number): { start: number; end: number; char: string } | null {
  const runs = /`{3,}|~{3,}/g;
  runs.lastIndex = from;
  for (let run = runs.exec(text); run; run = runs.exec(text)) {
    const start = run.index;
    if (start > 0 && text[start - 1] === run[0][0]) continue;
    const char = run[0][0]!;
    if (char === "~" && text.slice(lineStartBefore(text, start), start).trim() !== "") continue;
    return { start, end: start + run[0].length, char };
  }
  return null;
}

/** The line after `from` that holds only the same fence (same character, same length), up to three spaces in. */
function closingFenceLine(text: string, from: number, fence: string): { start: number; end: number } | null {
  const escaped = fence[0] === "`" ? "`" : "~";
  const line = new RegExp(`^ {0,3}${escaped}{${fence.length}}(?!${escaped})[ \\t]*$`, "gm");
  line.lastIndex = from;
  const found = line.exec(text);
  return found ? { start: found.index, end: found.index + found[0].length } : null;
}

/** The next run of exactly this fence after `from`, wherever it stands. */
function sameFenceRun(text: string, from: number, fence: string): number {
  for (let at = text.indexOf(fence, from); at >= 0; at = text.indexOf(fence, at + 1)) {
    const before = text[at - 1];
    const after = text[at + fence.length];
    if (before !== fence[0] && after !== fence[0]) return at;
  }
  return -1;
}

/**
 * The fenced blocks in text order: for each, what it holds (a fence opened on its own line closes
 * at a line with the same fence, so fences inside a JSON string do not end it; otherwise at the
 * next run of the same fence, a "json" tag dropped), and the JSON object from its first "{".
 */
function* fencedCandidates(text: string): Generator<string> {
  let from = 0;
  for (let open = nextFenceRun(text, from); open; open = nextFenceRun(text, from)) {
    const fence = text.slice(open.start, open.end);
    const brace = text.indexOf("{", open.end);
    const ownLine = text.slice(lineStartBefore(text, open.start), open.start).trim() === "";
    const infoEnd = lineEndAfter(text, open.end);
    const closing = ownLine ? closingFenceLine(text, infoEnd + 1, fence) : null;
    if (closing) {
      yield text.slice(infoEnd + 1, closing.start).trim();
    }
    const inlineClose = fence[0] === "`" ? sameFenceRun(text, open.end, fence) : -1;
    if (inlineClose >= 0) {
      yield text.slice(open.end, inlineClose).replace(/^json/i, "").trim();
    }
    if (brace >= 0) {
      const object = balancedObject(text, brace);
      if (object) yield object;
    }
    if (closing) from = closing.end;
    else if (inlineClose >= 0) from = inlineClose + fence.length;
    else return;
  }
}

/** The places a proposal may be, in the order they are tried. */
function* candidates(text: string): Generator<string> {
  yield* fencedCandidates(text);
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

/**
 * The proposal with the values the agent wrote. They go to `propose_document_patch` unchecked: the
 * native reader judges them, and its refusal is what the person sees.
 */
function asProposal(parsed: unknown): PatchProposalRequest | null {
  const source = isObject(parsed) && parsed.patch !== undefined && parsed.patch !== null ? parsed.patch : parsed;
  if (!isObject(source) || typeof source.operation !== "string" || typeof source.path !== "string") return null;
  const proposal: Record<string, unknown> = { operation: source.operation, path: source.path };
  const pick = (value: unknown, alias: unknown) => (value === undefined || value === null ? alias : value);
  const fields: [keyof PatchProposalRequest, unknown][] = [
    ["content", source.content],
    ["expected_content", pick(source.expected_content, source.expectedContent)],
    ["new_path", pick(source.new_path, source.newPath)],
    ["reason", source.reason],
  ];
  for (const [key, value] of fields) if (value !== undefined) proposal[key] = value;
  return proposal as unknown as PatchProposalRequest;
}

/** What tells two proposals apart: the same key means the same request to the native side. */
export function proposalKey(proposal: PatchProposalRequest): string {
  return JSON.stringify(proposal);
}

/**
 * The first proposal in the output: fenced blocks first, then the latest "# Codex Result" section,
 * the whole text, and the section from each "{" on. Each candidate must be JSON as a whole; the
 * proposal is its `patch` member or the value itself, with a string `operation` and `path`. A
 * proposal already filed (its key in `filed`) is passed over, so an older answer's proposal that
 * stays in the output is not filed twice.
 */
export function extractPatchProposal(output: string, filed: ReadonlySet<string> = new Set()): PatchProposalRequest | null {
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
    if (proposal && !filed.has(proposalKey(proposal))) return proposal;
  }
  return null;
}
