import { errorText, invoke } from "../../bridge";
import { editorOf, engine, release, restore, toast, type DocumentSession } from "./session";

/** The toolbar badge: the open document's text turned into the other mode in place, nothing written. */
export async function switchBilingual(s: DocumentSession) {
  await editorOf(s).settleInput();
  // An open under way is dropped: what the editor shows is still the previous document.
  if (s.openUnderWay) {
    restore(s, s.openUnderWay.previous);
    s.openUnderWay = null;
  }
  const ed = editorOf(s);
  const document = ed.now().openDocument;
  if (!document) {
    s.opens.drop();
    release(s);
    return;
  }
  const turningOn = !s.shownBilingual;
  const owner = s.translations.begin();
  s.opens.drop();
  const fresh = () => owner() && ed.now().openDocument === document;
  // Ownership is the latest switch's: nobody else took over the overlay and the lock.
  const text = ed.currentText();
  const saved = ed.now().saved;
  ed.setLocked(true);
  s.deps.setBusy(true, turningOn ? "表示を日本語に翻訳しています..." : "表示を英語に翻訳しています...");
  toast(s, turningOn ? "表示を日本語に切り替え中..." : "表示を英語に切り替え中...");
  try {
    if (turningOn) {
      const japanese = await invoke("convert_en_to_jp", { enContent: text, ...engine(s) });
      if (!fresh()) return;
      s.deps.updateSetting("bilingualMode", true);
      s.base = text;
      s.shownBilingual = true;
      ed.replaceText(japanese);
      toast(s, "読み支援をONにしました (日本語表示)");
    } else {
      const english = await invoke("convert_jp_to_en", { jpContent: text, existingEnContent: s.base, ...engine(s) });
      if (!fresh()) return;
      s.deps.updateSetting("bilingualMode", false);
      s.base = english;
      s.shownBilingual = false;
      ed.replaceText(english);
      toast(s, "原文編集モードに切り替えました");
    }
    // Nothing was written: edits made before the switch still count as unsaved.
    ed.setSaved(saved);
  } catch (error) {
    window.alert(`翻訳の切り替えに失敗しました: ${errorText(error)}`);
  } finally {
    if (owner()) release(s);
  }
}
