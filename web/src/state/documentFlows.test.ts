import { afterEach, describe, expect, it, vi } from "vitest";
import { documentsHarness } from "../test/documentsHarness";
import { listing } from "../test/pageFixture";
import { flushPromises } from "../test/recordingBridge";

let harness: ReturnType<typeof documentsHarness>;

afterEach(() => harness.bridge.uninstall());

describe("which saves write, and over which stamp", () => {
  it.each([
    {
      name: "the person's save of an unedited text",
      edited: false,
      deleted: false,
      silent: false,
      write: { content: "one", expectedStamp: "s1" },
    },
    { name: "auto-save of an unedited text", edited: false, deleted: false, silent: true, write: null },
    { name: "auto-save of an edit", edited: true, deleted: false, silent: true, write: { content: "two", expectedStamp: "s1" } },
    { name: "auto-save of an edit to a deleted file", edited: true, deleted: true, silent: true, write: null },
    {
      name: "the person's save of a deleted file",
      edited: true,
      deleted: true,
      silent: false,
      write: { content: "two", expectedStamp: "absent" },
    },
  ])("$name", async ({ edited, deleted, silent, write }) => {
    harness = documentsHarness();
    const { bridge, editor, flows } = harness;
    expect(await harness.open("/w/a.md", "one", "s1")).toBe(true);
    if (edited) editor.edit("two");
    if (deleted) {
      flows.checkDisk();
      await bridge.next("check_file_stamp").resolve({ state: "missing", stamp: "absent", read_only: false });
      expect(harness.disk()?.missing).toBe(true);
    }
    flows.save(silent);
    await flushPromises();
    const writes = bridge.pending("write_file_content");
    expect(writes.map(({ args }) => ({ content: args.content, expectedStamp: args.expectedStamp }))).toEqual(write ? [write] : []);
    if (!write) return;
    await writes[0]!.resolve("s2");
    expect(editor.now().saved).toBe(true);
    // The next save goes over what this one wrote, and over nothing else.
    flows.save(false);
    await flushPromises();
    expect(bridge.next("write_file_content").args.expectedStamp).toBe("s2");
  });
});

describe("opens and badge switches overtaking each other", () => {
  const texts: Record<string, string> = { a: "alpha", b: "beta", c: "gamma" };

  it.each([
    { steps: ["open b", "open c", "read c", "read b"], shown: "c", text: "gamma", bilingual: false },
    { steps: ["open b", "open c", "read b", "read c"], shown: "c", text: "gamma", bilingual: false },
    // A switch drops the open under way and converts the document the editor still shows.
    { steps: ["open b", "switch", "read b", "convert"], shown: "a", text: "[ja] alpha", bilingual: true },
    // An open drops the switch under way: its conversion arrives too late to count.
    { steps: ["switch", "open b", "convert", "read b"], shown: "b", text: "beta", bilingual: false },
    { steps: ["switch", "open b", "read b", "convert"], shown: "b", text: "beta", bilingual: false },
  ])("$steps shows $shown", async ({ steps, shown, text, bilingual }) => {
    harness = documentsHarness();
    const { bridge, editor, flows, settings } = harness;
    await harness.open("/w/a.md", texts.a!, "sa");
    for (const step of steps) {
      const [verb, name = ""] = step.split(" ");
      if (verb === "open") void flows.open(`/w/${name}.md`);
      else if (verb === "switch") flows.switchBilingual();
      else if (verb === "convert") {
        const call = bridge.next("convert_en_to_jp");
        await call.resolve(`[ja] ${String(call.args.enContent)}`);
      } else {
        const read = bridge.pending("read_file_with_stamp").find(({ args }) => args.path === `/w/${name}.md`)!;
        await read.resolve({ content: texts[name]!, stamp: `s${name}`, read_only: false });
      }
      await flushPromises();
    }
    expect(editor.now().openDocument?.path).toBe(`/w/${shown}.md`);
    expect([editor.currentText(), editor.now().locked, editor.now().saved]).toEqual([text, false, true]);
    expect(settings.bilingualMode).toBe(bilingual);
  });
});

/**
 * The page starts with a folder (/w) or a document (/w/doc.md) while the person makes /p the root
 * folder: "start" reads the start-up argument, "argument" answers it, "root" is the person's choice,
 * "read" answers the document's read, "list x" and "fail x" answer the listing of folder x if it was asked.
 */
describe("the start-up argument and a root folder chosen meanwhile", () => {
  it.each([
    { argument: "/w", steps: "start, root, argument, list /w, list /p", root: "/p" },
    { argument: "/w", steps: "start, root, argument, list /p, list /w", root: "/p" },
    { argument: "/w", steps: "start, argument, root, list /w, list /p", root: "/p" },
    { argument: "/w", steps: "start, argument, list /w, root, list /p", root: "/p" },
    { argument: "/w", steps: "start, argument, list /w", root: "/w" },
    // The person's choice failed with an alert: the start-up folder it overtook does not come back.
    { argument: "/w", steps: "start, root, argument, fail /p", root: null },
    { argument: "/w/doc.md", steps: "start, argument, root, read, list /w, list /p", root: "/p" },
    { argument: "/w/doc.md", steps: "start, argument, root, read, list /p, list /w", root: "/p" },
    { argument: "/w/doc.md", steps: "start, argument, read, list /w, root, list /p", root: "/p" },
    { argument: "/w/doc.md", steps: "start, argument, read, list /w", root: "/w" },
  ])("$argument, $steps: the root folder is $root", async ({ argument, steps, root }) => {
    harness = documentsHarness();
    const { bridge, editor, fileBrowser, flows } = harness;
    bridge.respond("get_directory_entries", null);
    bridge.respond("resolve_path_type", ({ inputPath }) => ({
      ok: { exists: true, path_type: inputPath.endsWith(".md") ? "file" : "directory", resolved_path: inputPath },
    }));
    const alert = vi.spyOn(window, "alert").mockImplementation(() => undefined);
    for (const step of steps.split(", ")) {
      const [verb, folder = ""] = step.split(" ");
      if (verb === "start") flows.handleStartupArgument();
      else if (verb === "root") void fileBrowser.makeRootFolder("/p");
      else if (verb === "argument") await bridge.next("get_cli_args").resolve(argument);
      else if (verb === "read") await bridge.next("read_file_with_stamp").resolve({ content: "text", stamp: "s1", read_only: false });
      else {
        const call = bridge.pending("get_directory_entries").find(({ args }) => args.dirPath === folder);
        if (verb === "fail") await call?.reject("gone");
        else await call?.resolve(listing(folder, ["x.md"]));
      }
      await flushPromises();
    }
    expect(fileBrowser.now().rootFolder?.path ?? null).toBe(root);
    expect(alert).toHaveBeenCalledTimes(steps.includes("fail") ? 1 : 0);
    if (argument.endsWith(".md")) expect([editor.now().openDocument?.path, editor.currentText()]).toEqual([argument, "text"]);
  });
});
