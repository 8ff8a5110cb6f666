import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { ConflictChoice } from "../state/diskState";
import { CONFLICT_TITLE, ConflictDialog } from "./ConflictDialog";

afterEach(cleanup);

it.each<[string, ConflictChoice]>([
  ["自分の変更を別名で保存", "copy"],
  ["自分の変更で上書き保存", "mine"],
  ["外部の変更を読み込む", "theirs"],
  ["あとで決める", "cancel"],
])("%s answers %s", (label, choice) => {
  const answer = vi.fn();
  render(<ConflictDialog question={{ name: "a.md", answer }} />);
  const dialog = screen.getByRole("alertdialog", { name: CONFLICT_TITLE });
  expect(dialog.textContent).toContain("「a.md」がディスク上で変更されました");
  // No choice holds the focus: a key typed as the question comes up must not choose.
  expect(dialog.contains(document.activeElement)).toBe(false);
  fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${label}`) }));
  expect(answer.mock.calls).toEqual([[choice]]);
});

it("draws nothing without a question", () => {
  render(<ConflictDialog question={null} />);
  expect(screen.queryByRole("alertdialog")).toBeNull();
});
