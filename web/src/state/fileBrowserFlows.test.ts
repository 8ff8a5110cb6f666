import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { compact, listing } from "../test/pageFixture";
import { flushPromises, installRecordingBridge, type RecordingBridge } from "../test/recordingBridge";
import { createEditor } from "./editor";
import { createFileBrowser, type FileBrowserArea } from "./fileBrowser";

let bridge: RecordingBridge;
let browser: FileBrowserArea;
let recentReloads: (string | null)[];

beforeEach(() => {
  bridge = installRecordingBridge();
  // Listings come whole unless a test answers the first rows.
  bridge.respond("get_directory_head", () => ({ err: "not answered on its own" }));
  bridge.respond("get_parent_path", ({ filePath }) => ({ ok: String(filePath).slice(0, String(filePath).lastIndexOf("/")) || null }));
  recentReloads = [];
  browser = createFileBrowser({
    showToast: () => {},
    editor: createEditor(),
    reloadRecent: (folder) => void recentReloads.push(folder),
    rebuildIndex: () => {},
    openDocument: () => {},
  });
});

afterEach(() => bridge.uninstall());

/**
 * Root folder changes overtaking each other, run as plain functions: "root x" asks for /w/x as the root
 * folder, "up" goes to the parent, "opened x" is an opened document's folder /w/x shown as the root,
 * "answer x" answers the listing asked for /w/x (x alone: the folder /w; its first rows, asked for
 * before it, fail unless answered), "first x" answers the first rows (of 500 entries), "all x" first
 * rows that are the whole folder. `shown` is what the root folder's listing then holds.
 */
it.each([
  { steps: ["root a", "root b", "answer b", "answer a"], root: "/w/b", listed: ["/w/b"] },
  { steps: ["root a", "root b", "answer a", "answer b"], root: "/w/b", listed: ["/w/b"] },
  // The folder of a document opened meanwhile is the latest root folder; the listing it came with stays.
  { steps: ["root a", "opened b", "answer a"], root: "/w/b", listed: ["/w/b"] },
  { steps: ["root a", "answer a", "up", "root b", "answer w", "answer b"], root: "/w/b", listed: ["/w/a", "/w/b"] },
  { steps: ["root a", "answer a", "root b", "up", "answer b", "answer w"], root: "/w", listed: ["/w", "/w/a"] },
  // The first rows are drawn at once, and the whole listing takes their place.
  { steps: ["root a", "first a"], root: "/w/a", listed: ["/w/a"], shown: ["first-a.md"] },
  { steps: ["root a", "first a", "answer a"], root: "/w/a", listed: ["/w/a"], shown: ["from-a.md"] },
  { steps: ["root a", "all a"], root: "/w/a", listed: ["/w/a"], shown: ["first-a.md"] },
  // A newer listing of the folder (an opened document's) is not replaced by the older whole listing.
  { steps: ["root a", "first a", "opened a", "answer a"], root: "/w/a", listed: ["/w/a"], shown: ["opened-a.md"] },
  // The first rows of a root change that was overtaken are not drawn.
  { steps: ["root a", "root b", "first b", "first a", "answer b"], root: "/w/b", listed: ["/w/b"], shown: ["from-b.md"] },
  // The whole listing of a root folder left meanwhile still takes its first rows' place.
  { steps: ["root a", "answer a", "up", "first w", "root b", "answer w", "answer b"], root: "/w/b", listed: ["/w", "/w/a", "/w/b"] },
])("$steps leaves $root as the root folder", async ({ steps, root, listed, shown }) => {
  bridge.respond("get_directory_head", null);
  const folder = (name: string) => (name === "w" ? "/w" : `/w/${name}`);
  for (const step of steps) {
    const [verb, name = ""] = step.split(" ");
    if (verb === "root") void browser.makeRootFolder(folder(name));
    else if (verb === "up") void browser.goUp();
    else if (verb === "opened") browser.showFolder(folder(name), listing(folder(name), [`opened-${name}.md`]), true);
    else if (verb === "first" || verb === "all") {
      const call = bridge.pending("get_directory_head").find(({ args }) => args.dirPath === folder(name))!;
      await call.resolve({ listing: listing(folder(name), [`first-${name}.md`]), total: verb === "all" ? 1 : 500 });
    } else {
      await bridge
        .pending("get_directory_head")
        .find(({ args }) => args.dirPath === folder(name))
        ?.reject("not answered on its own");
      // After first rows the whole listing comes compact.
      const tree = listing(folder(name), [`from-${name}.md`]);
      const inFull = bridge.pending("get_directory_entries").find(({ args }) => args.dirPath === folder(name));
      if (inFull) await inFull.resolve(tree);
      else
        await bridge
          .pending("get_directory_compact")
          .find(({ args }) => args.dirPath === folder(name))!
          .resolve(compact(tree));
    }
    await flushPromises();
  }
  const state = browser.now();
  expect(state.rootFolder?.path).toBe(root);
  expect([...state.listings.keys()].sort()).toEqual(listed);
  if (shown) expect(state.listings.get(root)?.map((entry) => entry.name)).toEqual(shown);
  // Only roots that were shown are in the history, the last one at its end.
  expect(state.history.entries[state.history.position]).toBe(root);
});

it.each([
  { changed: ["/w", "/w/a", "/w/a", "/elsewhere"], relisted: ["/w", "/w/a"], failing: [] as string[], followed: 1 },
  { changed: ["/w", "/w/a"], relisted: ["/w", "/w/a"], failing: ["/w"], followed: 1 },
  { changed: ["/w"], relisted: ["/w"], failing: ["/w"], followed: 0 },
  // No folder of the tree: only the lists.
  { changed: ["/w/b", "/elsewhere"], relisted: [], failing: [], followed: 1 },
])(
  "a change in $changed lists $relisted again, and the flat and recent lists $followed times",
  async ({ changed, relisted, failing, followed }) => {
    let broken: string[] = [];
    bridge.respond("get_directory_entries", ({ dirPath }) =>
      broken.includes(dirPath) ? { err: "gone" } : { ok: listing(dirPath, dirPath === "/w" ? ["a/", "b/"] : ["x.md"]) },
    );
    bridge.respond("get_flat_files", () => ({ ok: [] }));
    await browser.makeRootFolder("/w");
    await browser.toggleFolder("/w/a");
    browser.toggleFilesOnly();
    const before = bridge.calls.length;
    recentReloads = [];
    broken = failing;
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await browser.refreshFolders(changed);
    await flushPromises();
    const commands = bridge.calls
      .slice(before)
      .map(({ cmd, args }) => (cmd === "get_directory_entries" ? (args as { dirPath: string }).dirPath : cmd));
    expect(commands.filter((c) => c.startsWith("/"))).toEqual(relisted);
    expect([commands.filter((c) => c === "get_flat_files").length, recentReloads.length]).toEqual([followed, followed]);
    vi.restoreAllMocks();
  },
);

it("a folder listed again draws its first rows and then its whole listing with the entries it held", async () => {
  bridge.respond("get_directory_head", null);
  const whole = listing("/w", ["a.md", "b.md", "c.md"]);
  const answerWhole = () => bridge.next("get_directory_entries").resolve(listing("/w", ["a.md", "b.md", "c.md"]));
  const answerCompact = () => bridge.next("get_directory_compact").resolve(compact(listing("/w", ["a.md", "b.md", "c.md"])));
  void browser.makeRootFolder("/w");
  await bridge.next("get_directory_head").reject("not answered on its own");
  await answerWhole();
  const held = browser.now().listings.get("/w")!;
  expect(held.map((entry) => entry.name)).toEqual(whole.entries.map((entry) => entry.name));

  void browser.makeRootFolder("/w");
  await bridge.next("get_directory_head").resolve({ listing: listing("/w", ["b.md"]), total: 3 });
  expect(browser.now().listings.get("/w")).toEqual([held[1]]);
  expect(browser.now().listings.get("/w")![0]).toBe(held[1]);
  await answerCompact();
  // Nothing changed: the listing held before is drawn again, no entry of it anew.
  expect(browser.now().listings.get("/w")).toBe(held);
});
