// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { PatchProposalRequest } from "../generated/bridge";
import { balancedObject, extractPatchProposal, proposalKey } from "./patchProposal";

const UPDATE = { operation: "update", path: "notes.md", content: "new text\n" };
const json = (value: unknown) => JSON.stringify(value);
const RESULT = "\n\n---\n\n# Codex Result\n\nThread: thr_1\n\n";
// Markdown content holding its own code fence, as JSON writes it: the inner fences stay on the JSON's line.
const FENCED: PatchProposalRequest = {
  operation: "update",
  path: "guide.md",
  content: "# Guide\n\n```python\nprint(1)\n```\n\n~~~\nx\n~~~\n",
};
const BRACES = { operation: "create", path: "b.md", content: 'a } b { "c" \\" }' };

describe("extractPatchProposal", () => {
  it.each<[string, string, unknown]>([
    ["empty output", "", null],
    ["white space only", " \n\t ", null],
    ["a fenced block tagged json", `Here:\n\`\`\`json\n${json(UPDATE)}\n\`\`\`\nDone.`, UPDATE],
    ["a tag in another letter case", `\`\`\`JSON ${json(UPDATE)}\`\`\` trailing`, UPDATE],
    ["an untagged fence", `before \`\`\`\n${json(UPDATE)}\n\`\`\` after`, UPDATE],
    ["the first fence that holds a proposal", `\`\`\`ts\nconst a = {b: 1};\n\`\`\`\n\`\`\`json\n${json(UPDATE)}\n\`\`\``, UPDATE],
    ["an unclosed fence, as the last thing in the text", `\`\`\`json\n${json(UPDATE)}`, UPDATE],
    ["the whole text", `  ${json(UPDATE)}\n`, UPDATE],
    ["an object that ends the text after prose", `I propose: ${json(UPDATE)}`, UPDATE],
    ["a later { when an earlier one is no JSON", `Use {braces} like this: ${json(UPDATE)}`, UPDATE],
    ["an object followed by more prose", `I propose: ${json(UPDATE)}\nApprove it please.`, null],
    ["a proposal nested under patch", json({ patch: UPDATE, note: "x" }), UPDATE],
    ["a null patch member: the value itself", json({ ...UPDATE, patch: null }), UPDATE],
    ["a patch member that is no proposal", json({ ...UPDATE, patch: { operation: "update" } }), null],
    ["an operation that is not a string", json({ operation: 1, path: "a.md" }), null],
    ["no operation", json({ path: "a.md", content: "x" }), null],
    ["a path that is not a string", json({ operation: "delete", path: null }), null],
    ["an array", json([UPDATE]), null],
    ["an unknown operation, left to the native side", json({ operation: "Append", path: "a.md" }), { operation: "Append", path: "a.md" }],
    ["content that holds a code fence", `Result:\n\`\`\`json\n${json(FENCED)}\n\`\`\`\nApprove?`, FENCED],
    ["the same, pretty-printed", `\`\`\`json\n${JSON.stringify(FENCED, null, 2)}\n\`\`\``, FENCED],
    ["a tilde fence", `~~~json\n${json(FENCED)}\n~~~`, FENCED],
    ["an object with prose after it inside the fence", `\`\`\`json\n${json(FENCED)}\nApply this.\n\`\`\``, FENCED],
    ["braces and quotes inside strings", `\`\`\`\n${json(BRACES)} and more\n\`\`\``, BRACES],
    ["an unclosed fence holding a code fence", `\`\`\`json\n${json(FENCED)}`, FENCED],
  ])("%s", (_name, output, expected) => {
    expect(extractPatchProposal(output)).toEqual(expected);
  });

  it("sends the six members in order, the camel-case spellings as aliases, and leaves missing ones out", () => {
    const proposal = extractPatchProposal(
      json({ reason: "why", newPath: "b.md", path: "a.md", expected_content: null, expectedContent: "old", operation: "rename", extra: 1 }),
    );
    expect(proposal).toEqual({ operation: "rename", path: "a.md", expected_content: "old", new_path: "b.md", reason: "why" });
    expect(Object.keys(proposal!)).toEqual(["operation", "path", "expected_content", "new_path", "reason"]);
    // The snake-case spelling wins when both are given; a null content is sent as it is.
    expect(
      extractPatchProposal(json({ operation: "update", path: "a", content: null, expected_content: "x", expectedContent: "y" })),
    ).toEqual({
      operation: "update",
      path: "a",
      content: null,
      expected_content: "x",
    });
  });

  it("takes a fenced proposal from the context over the one in the agent's latest answer", () => {
    const older: PatchProposalRequest = { operation: "delete", path: "old.md" };
    const context = `# Codex Task Context\n\n## Sources\n\n\`\`\`json\n${json(older)}\n\`\`\``;
    expect(extractPatchProposal(context + RESULT + json(UPDATE))).toEqual(older);
  });

  it("looks for bare objects only after the latest result heading", () => {
    const first = `context${RESULT}Proposal: ${json(UPDATE)}`;
    expect(extractPatchProposal(first)).toEqual(UPDATE);
    // A second run's answer holds no proposal: the first answer's bare object is no longer the tail.
    expect(extractPatchProposal(first + RESULT + "Nothing to change.")).toBeNull();
    const second = { operation: "create", path: "new.md", content: "" };
    expect(extractPatchProposal(first + RESULT + `Instead: ${json(second)}`)).toEqual(second);
  });

  it("passes over proposals already filed, so an older answer's proposal is not filed again", () => {
    const older: PatchProposalRequest = { operation: "delete", path: "old.md" };
    const output = `\`\`\`json\n${json(older)}\n\`\`\`${RESULT}\`\`\`json\n${json(FENCED)}\n\`\`\``;
    expect(extractPatchProposal(output)).toEqual(older);
    const filed = new Set([proposalKey(older)]);
    expect(extractPatchProposal(output, filed)).toEqual(FENCED);
    filed.add(proposalKey(FENCED));
    expect(extractPatchProposal(output, filed)).toBeNull();
    // The key is the request as sent: the same proposal written with aliases is the same one.
    expect(filed.has(proposalKey(extractPatchProposal(json({ path: "old.md", operation: "delete" }))!))).toBe(true);
  });
});

describe("balancedObject", () => {
  it.each<[string, number, string | null]>([
    ['{"a": {"b": 1}} rest', 0, '{"a": {"b": 1}}'],
    ['x {"a": "}"} y', 2, '{"a": "}"}'],
    ['{"a": "\\"}"} y', 0, '{"a": "\\"}"}'],
    ['{"a": "\\\\"} y', 0, '{"a": "\\\\"}'],
    ['{"a": {', 0, null],
  ])("%s from %i", (text, open, expected) => {
    expect(balancedObject(text, open)).toBe(expected);
  });
});
