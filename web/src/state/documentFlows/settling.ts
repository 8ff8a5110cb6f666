import { save } from "./saving";
import { editorOf, missing, unsettled, type DocumentSession, type Settled } from "./session";

interface Questions {
  save: string;
  discard: string;
}

const replacingQuestions = (name: string): Questions => ({
  save: `「${name}」に未保存の変更があります。保存しますか？`,
  discard: `「${name}」の未保存の変更を破棄しますか？`,
});

const deletedQuestions = (name: string): Questions => ({
  save: `「${name}」はディスク上で削除されています。保存して作り直しますか？`,
  discard: `「${name}」はディスク上にありません。エディタの内容を破棄しますか？`,
});

async function settleOnce(s: DocumentSession): Promise<Settled> {
  const ed = editorOf(s);
  await ed.settleInput();
  const document = ed.now().openDocument;
  if (!document || s.openUnderWay) return "clean";
  if (!unsettled(s, document)) return "clean";
  const gone = missing(s);
  const asked = gone ? deletedQuestions(document.name) : replacingQuestions(document.name);
  // A change on disk is put to the person at once; a deleted file is made again only when they say so.
  const saving = s.conflict !== null || (!gone && s.deps.settings().autoSave) || window.confirm(asked.save);
  if (saving) {
    const outcome = await save(s, gone && s.conflict === null ? "manual" : "flush");
    if (outcome === "kept") return "keep";
    if (!unsettled(s, document)) return "saved";
    // Typed into while it ran.
    if (outcome === "saved") return settleOnce(s);
  }
  if (!unsettled(s, document)) return "clean";
  return window.confirm(asked.discard) ? "discard" : "keep";
}

/**
 * Before the open document's text may be replaced or the page may end: saves unsaved edits (auto-save
 * on) or asks whether to save or discard them. One settling at a time: a second caller waits for the
 * answer the first one got.
 */
export function settle(s: DocumentSession): Promise<Settled> {
  if (!s.settling) {
    s.settling = settleOnce(s).finally(() => {
      s.settling = null;
    });
  }
  return s.settling;
}

/** True when the text may go: nothing unsaved, saved, or given up. */
export const flushOrAsk = async (s: DocumentSession) => (await settle(s)) !== "keep";
