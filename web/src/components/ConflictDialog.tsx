import type { ConflictChoice, ConflictQuestion } from "../state/diskState";

export const CONFLICT_TITLE = "ファイルが外部で変更されました";

const CHOICES: [Exclude<ConflictChoice, "cancel">, string, string][] = [
  ["copy", "自分の変更を別名で保存", "元のファイルは外部で変更された内容のまま残ります"],
  ["mine", "自分の変更で上書き保存", "外部で変更された内容は失われます"],
  ["theirs", "外部の変更を読み込む", "エディタの未保存の変更は破棄されます"],
];

/** The question put when the open document's file changed on disk under unsaved edits. */
export function ConflictDialog({ question }: { question: ConflictQuestion | null }) {
  if (!question) return null;
  return (
    <div className="modal-overlay">
      <div className="modal conflict-modal" role="alertdialog" aria-modal="true" aria-label={CONFLICT_TITLE}>
        <h3 className="modal-title">{CONFLICT_TITLE}</h3>
        <p className="conflict-message">
          {`「${question.name}」がディスク上で変更されました。エディタには未保存の変更があります。どちらを残しますか？`}
        </p>
        <div className="conflict-choices">
          {/* No choice takes the focus: the question can come up while the person types, and a key
              meant for the text must not choose. */}
          {CHOICES.map(([choice, label, note]) => (
            <button key={choice} type="button" className="btn conflict-choice" onClick={() => question.answer(choice)}>
              <span className="conflict-choice-label">{label}</span>
              <span className="conflict-choice-note">{note}</span>
            </button>
          ))}
        </div>
        <div className="modal-actions">
          <button type="button" className="btn" onClick={() => question.answer("cancel")}>
            あとで決める
          </button>
        </div>
      </div>
    </div>
  );
}
