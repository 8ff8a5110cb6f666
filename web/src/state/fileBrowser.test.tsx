import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { oneWithText, rightClick, typeText } from "../test/dom";
import { editorText, setEditorText } from "../test/editor";
import {
  listing,
  openRoot as openRootWith,
  setUpPage,
  toastText,
  treeRow,
  answer as answerCall,
  type Answer,
  type PageFixture,
} from "../test/pageFixture";
import type { RecordingBridge } from "../test/recordingBridge";
import { unmountAll, type RenderedPage } from "../test/renderPage";

vi.mock("./documents", async () => ({ useDocuments: (await import("../test/documentsDouble")).useDocumentsDouble }));

let fixture: PageFixture;
let bridge: RecordingBridge;

beforeEach(() => {
  fixture = setUpPage();
  bridge = fixture.bridge;
});

afterEach(async () => {
  await unmountAll();
  bridge.uninstall();
});

const rows = (page: RenderedPage) => [...page.container.querySelectorAll(".tree-item-name")].map((e) => e.textContent);
const row = treeRow;
const crumbs = (page: RenderedPage) => [...page.container.querySelectorAll(".sidebar-breadcrumb-item")].map((e) => e.textContent);
const toast = toastText;
const menuItem = (page: RenderedPage, label: string) => oneWithText(page.container, ".tree-item-dropdown button", label);
const button = (page: RenderedPage, title: string) => page.byTitle(title) as HTMLButtonElement;

const answer: Answer = (page, cmd, value, args) => answerCall(page, bridge, cmd, value, args);
const openRoot = (names?: string[]) => openRootWith(bridge, names);
/** Whether a name to create is there already, as `resolve_path_type` answers for its full path. */
const answerExists = (page: RenderedPage, path: string, exists: boolean) =>
  answer(
    page,
    "resolve_path_type",
    { exists, path_type: exists ? "file" : "none", resolved_path: path },
    {
      inputPath: path,
      baseDir: path.slice(0, path.lastIndexOf("/")),
    },
  );

async function chooseFromMenu(page: RenderedPage, name: string, label: string) {
  await page.step(() => rightClick(row(page, name)));
  await page.step(() => menuItem(page, label).click());
}

async function nameAndConfirm(page: RenderedPage, name: string) {
  const input = page.container.querySelector<HTMLInputElement>(".modal-input")!;
  await page.step(() => typeText(input, name));
  await page.step(() => oneWithText(page.container, ".modal button", "確定").click());
}

describe("browsing", () => {
  it("expands and collapses a folder, loading its listing once", async () => {
    const page = await openRoot();
    expect(rows(page)).toEqual(["docs", "notes.md", "todo.txt"]);
    expect(crumbs(page)).toEqual(["w"]);

    await page.step(() => row(page, "docs").click());
    await answer(page, "get_directory_entries", listing("/w/docs", ["file10.md", "file2.md"]), { dirPath: "/w/docs" });
    expect(rows(page)).toEqual(["docs", "file2.md", "file10.md", "notes.md", "todo.txt"]);
    expect(row(page, "docs").getAttribute("aria-expanded")).toBe("true");

    await page.step(() => row(page, "docs").click());
    expect(rows(page)).toEqual(["docs", "notes.md", "todo.txt"]);
    await page.step(() => row(page, "docs").click());
    expect(rows(page)).toEqual(["docs", "file2.md", "file10.md", "notes.md", "todo.txt"]);
    expect(bridge.pending()).toEqual([]);
  });

  it("shows a failed expansion and keeps the folder closed", async () => {
    const page = await openRoot();
    await page.step(() => row(page, "docs").click());
    await page.step(() => bridge.next("get_directory_entries").reject("Permission denied (os error 13)"));
    expect(fixture.alerts).toEqual(["フォルダの展開に失敗しました: Permission denied (os error 13)"]);
    expect(row(page, "docs").getAttribute("aria-expanded")).toBe("false");
  });

  it("makes a folder the root, goes back, forward and up", async () => {
    const page = await openRoot();
    await chooseFromMenu(page, "docs", "最上位（ルート）に設定");
    await answer(page, "get_directory_entries", listing("/w/docs", ["guide.md"]), { dirPath: "/w/docs" });
    expect(crumbs(page)).toEqual(["w", "docs"]);
    expect(rows(page)).toEqual(["guide.md"]);
    expect([button(page, "戻る").disabled, button(page, "進む").disabled]).toEqual([false, true]);

    await page.step(() => button(page, "戻る").click());
    await answer(page, "get_directory_entries", listing("/w", ["docs/", "notes.md"]), { dirPath: "/w" });
    expect(crumbs(page)).toEqual(["w"]);
    expect([button(page, "戻る").disabled, button(page, "進む").disabled]).toEqual([true, false]);

    await page.step(() => button(page, "進む").click());
    await answer(page, "get_directory_entries", listing("/w/docs", ["guide.md"]));
    expect(crumbs(page)).toEqual(["w", "docs"]);

    await page.step(() => button(page, "上の階層へ").click());
    await answer(page, "get_parent_path", "/w", { filePath: "/w/docs" });
    await answer(page, "get_directory_entries", listing("/w", ["docs/", "notes.md"]));
    expect(crumbs(page)).toEqual(["w"]);
    // Going up is recorded like any other new root: forward is gone, back leads to docs.
    expect([button(page, "戻る").disabled, button(page, "進む").disabled]).toEqual([false, true]);

    // A breadcrumb makes its folder the root.
    await page.step(() => button(page, "/w").click());
    expect(bridge.next("get_directory_entries").args).toEqual({ dirPath: "/w" });
  });

  it("refuses the filesystem root above and keeps the root folder", async () => {
    const page = await openRoot();
    await page.step(() => button(page, "上の階層へ").click());
    await answer(page, "get_parent_path", "/");
    expect(toast(page)).toBe("ファイルシステム全体は開けません。中のフォルダを選んでください");
    expect(crumbs(page)).toEqual(["w"]);
    expect(bridge.pending()).toEqual([]);
  });

  it("a back step to a folder deleted meanwhile shows the alert, keeps the position and records the next root", async () => {
    const page = await openRoot();
    await chooseFromMenu(page, "docs", "最上位（ルート）に設定");
    await answer(page, "get_directory_entries", listing("/w/docs", ["api/"]));
    await page.step(() => button(page, "戻る").click());
    await page.step(() => bridge.next("get_directory_entries").reject("No such file or directory (os error 2)"));
    expect(fixture.alerts).toEqual(["フォルダの移動に失敗しました: No such file or directory (os error 2)"]);
    expect(crumbs(page)).toEqual(["w", "docs"]);

    await chooseFromMenu(page, "api", "最上位（ルート）に設定");
    await answer(page, "get_directory_entries", listing("/w/docs/api", []));
    expect(page.container.querySelector(".tree-empty")?.textContent).toBe("空のディレクトリ");
    await page.step(() => button(page, "戻る").click());
    expect(bridge.next("get_directory_entries").args).toEqual({ dirPath: "/w/docs" });
  });

  it("drops listings that newer requests made stale", async () => {
    const page = await openRoot(["a/", "b/"]);
    await chooseFromMenu(page, "a", "最上位（ルート）に設定");
    await chooseFromMenu(page, "b", "最上位（ルート）に設定");
    const [first, second] = bridge.pending("get_directory_entries");
    await page.step(() => second!.resolve(listing("/w/b", ["from-b.md"])));
    await page.step(() => first!.resolve(listing("/w/a", ["from-a.md"])));
    expect([crumbs(page), rows(page)]).toEqual([["w", "b"], ["from-b.md"]]);
    // The overtaken request neither became the root nor entered the history.
    await page.step(() => button(page, "戻る").click());
    expect(bridge.next("get_directory_entries").args).toEqual({ dirPath: "/w" });
  });

  it("keeps the newest listing of a folder whatever order the answers come in", async () => {
    const page = await openRoot(["docs/"]);
    await page.step(() => row(page, "docs").click());
    // While the folder is being expanded, a new file in it refreshes it again.
    await chooseFromMenu(page, "docs", "新規ファイルを作成...");
    await nameAndConfirm(page, "new");
    await answerExists(page, "/w/docs/new.md", false);
    await answer(page, "create_new_file", "/w/docs/new.md");
    const [expanding, refreshing] = bridge.pending("get_directory_entries");
    await page.step(() => refreshing!.resolve(listing("/w/docs", ["new.md", "old.md"])));
    await page.step(() => expanding!.resolve(listing("/w/docs", ["old.md"])));
    await answer(page, "read_file_content", "");
    expect(rows(page)).toEqual(["docs", "new.md", "old.md"]);
  });

  it("filters by the search text, opening loaded folders on the way to a match", async () => {
    const page = await openRoot(["docs/", "misc/", "Plan.md", "todo.txt"]);
    await page.step(() => row(page, "docs").click());
    await answer(page, "get_directory_entries", listing("/w/docs", ["api/", "readme.md"]));
    await page.step(() => row(page, "api").click());
    await answer(page, "get_directory_entries", listing("/w/docs/api", ["plan-b.md"]));
    await page.step(() => row(page, "docs").click());
    expect(rows(page)).toEqual(["docs", "misc", "Plan.md", "todo.txt"]);

    const search = page.container.querySelector<HTMLInputElement>(".sidebar-search-input")!;
    await page.step(() => typeText(search, "PLAN"));
    expect(rows(page)).toEqual(["docs", "api", "plan-b.md", "Plan.md"]);

    await page.step(() => typeText(search, "/w"));
    expect(rows(page)).toEqual(["docs", "misc", "Plan.md", "todo.txt"]);
    await page.step(() => typeText(search, ""));

    const select = page.container.querySelector<HTMLSelectElement>(".filter-select")!;
    await page.step(() => {
      select.value = "text";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(rows(page)).toEqual(["docs", "misc", "todo.txt"]);
  });

  it("lists every file in files-only mode, sorted and filtered as a flat list", async () => {
    const page = await openRoot(["docs/", "README.MD"]);
    await page.step(() => button(page, "フォルダを非表示にしてファイルのみ表示する").click());
    const flat = [
      { name: "file2.md", path: "/w/file2.md", is_dir: false, modified: 1, size: 0 },
      { name: "file10.md", path: "/w/docs/file10.md", is_dir: false, modified: 2, size: 5 },
      { name: "README.MD", path: "/w/README.MD", is_dir: false, modified: 3, size: 5 },
    ];
    await answer(page, "get_flat_files", flat, { dirPath: "/w" });
    expect(rows(page)).toEqual(["file10.md", "file2.md", "README.MD"]);
    expect(page.container.querySelector(".tree-item-folder")?.textContent).toBe("docs");
    expect(page.container.querySelector(".files-only-note")?.textContent).toBe("(ファイルのみ)");

    await page.step(() => oneWithText(page.container, ".sort-tab-btn", "日付").click());
    await page.step(() => button(page, "昇順 (クリックで降順に変更)").click());
    expect(rows(page)).toEqual(["README.MD", "file10.md", "file2.md"]);

    // A README.MD is no Markdown file for the flat list, whose type filter reads endings as written.
    const select = page.container.querySelector<HTMLSelectElement>(".filter-select")!;
    await page.step(() => {
      select.value = "markdown";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(rows(page)).toEqual(["file10.md", "file2.md"]);
    await page.step(() => button(page, "フォルダを表示する").click());
    expect(rows(page)).toEqual(["docs", "README.MD"]);
  });
});

describe("creating, renaming and deleting", () => {
  it("creates a file with .md added, refreshes its folder, rebuilds the index and opens it", async () => {
    const page = await openRoot();
    await page.step(() => button(page, "ルートフォルダ内に新規ファイル作成").click());
    expect(page.container.querySelector(".modal-title")?.textContent).toBe("新規マークダウンファイル作成");
    await nameAndConfirm(page, "  Notes.MD  ");
    expect(page.container.querySelector(".modal")).toBeNull();
    await answerExists(page, "/w/Notes.MD.md", false);
    await answer(page, "create_new_file", "/w/Notes.MD.md", { parentDir: "/w", name: "Notes.MD.md" });
    await answer(page, "get_directory_entries", listing("/w", ["docs/", "Notes.MD.md", "notes.md"]), { dirPath: "/w" });
    expect(bridge.commands().filter((c) => c === "rebuild_search_index")).toHaveLength(1);
    await answer(page, "read_file_content", "", { path: "/w/Notes.MD.md" });
    expect(toast(page)).toBe("新規ファイルを作成しました");
    expect(row(page, "Notes.MD.md").classList.contains("active")).toBe(true);
  });

  it.each([
    [
      "file",
      "ルートフォルダ内に新規ファイル作成",
      "notes",
      "create_new_file" as const,
      "同名のファイルが既にあるため、そのファイルを開きました",
    ],
    ["folder", "ルートフォルダ内に新規フォルダ作成", "docs", "create_new_directory" as const, "同名のフォルダが既にあります"],
  ])("says so when a new %s's name is already there", async (kind, title, name, command, message) => {
    const page = await openRoot();
    await page.step(() => button(page, title).click());
    await nameAndConfirm(page, name);
    const path = kind === "file" ? "/w/notes.md" : "/w/docs";
    await answerExists(page, path, true);
    await answer(page, command, path);
    await answer(page, "get_directory_entries", listing("/w", ["docs/", "notes.md", "todo.txt"]));
    if (kind === "file") await answer(page, "read_file_content", "kept", { path });
    expect(toast(page)).toBe(message);
  });

  it.each([
    ["a slash", "../escape", "名前に「/」は使えません"],
    ["an absolute path", "/etc/cron.d/x", "名前に「/」は使えません"],
    ["a dot", ".", "「.」と「..」は名前として使えません"],
    ["two dots", "..", "「.」と「..」は名前として使えません"],
  ])("refuses a name with %s and keeps the dialog open", async (_, name, message) => {
    const page = await openRoot();
    await chooseFromMenu(page, "docs", "新規フォルダを作成...");
    await nameAndConfirm(page, name);
    expect(page.container.querySelector(".modal-error")?.textContent).toBe(message);
    expect(bridge.pending()).toEqual([]);
    // Typing again clears the message; a good name goes through.
    await nameAndConfirm(page, "drafts");
    await answerExists(page, "/w/docs/drafts", false);
    await answer(page, "create_new_directory", "/w/docs/drafts", { parentDir: "/w/docs", name: "drafts" });
    await answer(page, "get_directory_entries", listing("/w/docs", ["drafts/"]));
    expect(toast(page)).toBe("新規フォルダを作成しました");
    expect(rows(page)).toEqual(["docs", "drafts", "notes.md", "todo.txt"]);
  });

  it("renames the folder that holds the open document and keeps it open under its new path", async () => {
    const page = await openRoot();
    await page.step(() => row(page, "docs").click());
    await answer(page, "get_directory_entries", listing("/w/docs", ["plan.md"]));
    await page.step(() => row(page, "plan.md").click());
    await answer(page, "read_file_content", "# Plan");

    await chooseFromMenu(page, "docs", "名前変更...");
    expect(page.container.querySelector<HTMLInputElement>(".modal-input")!.value).toBe("docs");
    await nameAndConfirm(page, "papers");
    await answer(page, "rename_item", null, { oldPath: "/w/docs", newPath: "/w/papers" });
    await answer(page, "get_directory_entries", listing("/w", ["papers/", "notes.md"]), { dirPath: "/w" });
    expect(toast(page)).toBe("名前を変更しました");
    expect([...page.container.querySelectorAll(".breadcrumbs .breadcrumb-item")].map((e) => e.textContent)).toEqual(["papers", "plan.md"]);
  });

  it("shows a failed rename and changes nothing", async () => {
    const page = await openRoot();
    await chooseFromMenu(page, "notes.md", "名前変更...");
    await nameAndConfirm(page, "todo.txt");
    await page.step(() => bridge.next("rename_item").reject("File exists (os error 17)"));
    expect(fixture.alerts).toEqual(["名前変更に失敗しました: File exists (os error 17)"]);
    expect(bridge.pending()).toEqual([]);
  });

  it("deletes only after the confirmation, closing the document inside", async () => {
    const page = await openRoot();
    await page.step(() => row(page, "notes.md").click());
    await answer(page, "read_file_content", "text");

    fixture.confirmAnswer = false;
    await chooseFromMenu(page, "notes.md", "削除");
    expect(fixture.confirmations).toEqual(["ファイル「notes.md」を削除してもよろしいですか？"]);
    expect(bridge.pending()).toEqual([]);

    fixture.confirmAnswer = true;
    await chooseFromMenu(page, "notes.md", "削除");
    await answer(page, "delete_item", null, { path: "/w/notes.md" });
    await answer(page, "get_directory_entries", listing("/w", ["docs/", "todo.txt"]), { dirPath: "/w" });
    expect(toast(page)).toBe("削除しました");
    expect(rows(page)).toEqual(["docs", "todo.txt"]);
    expect(page.container.querySelector(".toolbar-no-document")?.textContent).toBe("ドキュメント未選択");
  });

  it("names unsaved edits that a delete would take with it", async () => {
    const page = await openRoot();
    await page.step(() => row(page, "docs").click());
    await answer(page, "get_directory_entries", listing("/w/docs", ["plan.md"]));
    await page.step(() => row(page, "plan.md").click());
    await answer(page, "read_file_content", "draft");
    await page.step(() => setEditorText(page.container, "draft, edited"));

    fixture.confirmAnswer = false;
    await chooseFromMenu(page, "docs", "削除");
    expect(fixture.confirmations).toEqual([
      "フォルダ「docs」を削除してもよろしいですか？\n\n開いている「plan.md」の未保存の変更も失われます。",
    ]);
    expect(editorText(page.container)).toBe("draft, edited");
  });

  it("deleting the root folder empties the browser and its history", async () => {
    const page = await openRoot();
    await chooseFromMenu(page, "docs", "最上位（ルート）に設定");
    await answer(page, "get_directory_entries", listing("/w/docs", ["a.md"]));
    await page.step(() => rightClick(page.container.querySelector(".sidebar-root-folder-header")!));
    await page.step(() => menuItem(page, "削除").click());
    expect(fixture.confirmations).toEqual(["フォルダ「docs」を削除してもよろしいですか？"]);
    await answer(page, "delete_item", null, { path: "/w/docs" });
    expect(page.container.querySelector(".sidebar-root-folder-header")).toBeNull();
    expect(page.container.querySelector(".file-tree")).toBeNull();
    expect(toast(page)).toBe("削除しました");
    expect(bridge.pending()).toEqual([]);
  });

  it("the item menu offers folder actions only for folders and closes on a click elsewhere", async () => {
    const page = await openRoot();
    await page.step(() => rightClick(row(page, "notes.md")));
    const labels = () => [...page.container.querySelectorAll(".tree-item-dropdown button")].map((e) => e.textContent);
    expect(labels()).toEqual(["作業ボードに置く", "フルパスコピー用にピン止め", "パスをコピー", "名前変更...", "削除"]);
    await page.step(() => document.body.click());
    expect(page.container.querySelector(".tree-item-dropdown")).toBeNull();

    await page.step(() => rightClick(row(page, "docs")));
    expect(labels().slice(0, 5)).toEqual([
      "最上位（ルート）に設定",
      "新規ファイルを作成...",
      "新規フォルダを作成...",
      "ターミナルで開く",
      "Finderで表示",
    ]);
    await page.step(() => menuItem(page, "フルパスコピー用にピン止め").click());
    expect(toast(page)).toBe("フルパスコピー用にピン止めしました");
    expect(JSON.parse(localStorage.getItem("markedPaths")!)).toEqual(["/w/docs"]);
    expect(page.container.querySelector(".tree-item-dropdown")).toBeNull();
  });

  it("shows in the file manager and opens a terminal, reporting failures", async () => {
    const page = await openRoot();
    await chooseFromMenu(page, "docs", "Finderで表示");
    await answer(page, "reveal_in_folder", null, { path: "/w/docs" });
    expect(toast(page)).toBe("Finderで表示しました");
    await chooseFromMenu(page, "docs", "ターミナルで開く");
    await page.step(() => bridge.next("open_in_terminal").reject("no terminal emulator found"));
    expect(fixture.alerts).toEqual(["ターミナルで開くのに失敗しました: no terminal emulator found"]);
  });
});
