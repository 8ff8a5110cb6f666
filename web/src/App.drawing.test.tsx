import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { FileBrowserActions } from "./components/FileBrowserActions";
import { Toolbar } from "./components/Toolbar";
import { typeText } from "./test/dom";
import { editorView, textDrawn, typeInEditor } from "./test/editor";
import { answer, listing, openRoot, setUpPage, treeRow } from "./test/pageFixture";
import type { RecordingBridge } from "./test/recordingBridge";
import { unmountAll, type RenderedPage } from "./test/renderPage";

// The toolbar draws with every drawing of the page's frame, the browser's actions with every drawing
// of the sidebar's own parts (not the tree, which draws what it lists): their counts tell what a
// change drew again.
vi.mock("./components/Toolbar", async (original) => {
  const actual = await original<typeof import("./components/Toolbar")>();
  return { ...actual, Toolbar: vi.fn(actual.Toolbar) };
});
vi.mock("./components/FileBrowserActions", async (original) => {
  const actual = await original<typeof import("./components/FileBrowserActions")>();
  return { ...actual, FileBrowserActions: vi.fn(actual.FileBrowserActions) };
});

vi.mock("./state/documents", async () => ({ useDocuments: (await import("./test/documentsDouble")).useDocumentsDouble }));

let bridge: RecordingBridge;

beforeEach(() => {
  bridge = setUpPage().bridge;
  bridge.respond("get_cli_args", () => ({ ok: null }));
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
});

const drawings = () => ({ frame: vi.mocked(Toolbar).mock.calls.length, sidebar: vi.mocked(FileBrowserActions).mock.calls.length });

async function typeKeys(page: RenderedPage) {
  for (const key of "abc") await page.step(() => typeInEditor(page.container, key));
  await page.step(() => textDrawn(page.container));
}

/** Words typed into the search box: the tree filters them, neither the frame nor the rest of the sidebar draws again. */
async function typeSearch(page: RenderedPage) {
  const field = page.container.querySelector<HTMLInputElement>(".sidebar-search-input")!;
  for (const text of ["n", "no", "not"]) await page.step(() => typeText(field, text));
  expect(treeRow(page, "note.md")).toBeDefined();
  expect(page.container.querySelectorAll(".file-tree .tree-item")).toHaveLength(1);
}

/** A folder opened in the tree: its listing comes and the tree draws its entries. */
async function folderListed(page: RenderedPage) {
  await page.step(() => treeRow(page, "docs").click());
  await answer(page, bridge, "get_directory_entries", listing("/w/docs", ["a.md"]), { dirPath: "/w/docs" });
  expect(treeRow(page, "a.md")).toBeDefined();
}

/** A folder of the tree shown again with one more entry. */
async function folderListedAgain(page: RenderedPage) {
  await page.step(() => treeRow(page, "docs").click());
  await answer(page, bridge, "get_directory_entries", listing("/w/docs", ["a.md"]), { dirPath: "/w/docs" });
  const before = drawings();
  await page.step(() => treeRow(page, "docs").click());
  await page.step(() => treeRow(page, "docs").click());
  return before;
}

/** Words typed into the assistant's question, the panel open: the mark of the open panel is drawn before. */
async function askAssistant(page: RenderedPage) {
  await page.step(() => page.byTitle("AssistantでCodex用コンテキストを作る").click());
  const before = drawings();
  const question = page.container.querySelector<HTMLTextAreaElement>(".assistant-query-input")!;
  for (const text of ["w", "wh", "why"]) await page.step(() => typeText(question, text));
  expect(question.value).toBe("why");
  return before;
}

it.each([
  // The first key clears the saved mark, which the toolbar shows; the keys after it and the text
  // drawn for the preview draw neither the frame nor the sidebar.
  { change: "keys typed into the editor", run: typeKeys, frame: 1, sidebar: 0 },
  { change: "a folder listed in the tree", run: folderListed, frame: 0, sidebar: 0 },
  { change: "a folder opened and closed in the tree", run: folderListedAgain, frame: 0, sidebar: 0 },
  { change: "a question typed into the assistant", run: askAssistant, frame: 0, sidebar: 0 },
  { change: "keys typed into the search box", run: typeSearch, frame: 0, sidebar: 0 },
])("$change draw the frame $frame and the sidebar $sidebar times", async ({ run, frame, sidebar }) => {
  const page = await openRoot(bridge, ["docs/", "note.md"]);
  await page.step(() => treeRow(page, "note.md").click());
  await answer(page, bridge, "read_file_content", "text", { path: "/w/note.md" });
  expect(editorView(page.container)).toBeDefined();
  const before = drawings();
  const from = (await run(page)) ?? before;
  const after = drawings();
  expect({ frame: after.frame - from.frame, sidebar: after.sidebar - from.sidebar }).toEqual({ frame, sidebar });
});
