import { isComposing } from "../keyboard";
import type { FileBrowserArea } from "../state/fileBrowser";
import { useStore } from "../state/store";

/** The dialog that names a new file or folder, or renames an item. */
export function NameDialog({ browser }: { browser: FileBrowserArea }) {
  const dialog = useStore(browser.store, (s) => s.nameDialog);
  if (!dialog) return null;
  const confirm = () => void browser.confirmNameDialog();
  return (
    <div className="modal-overlay">
      <div className="modal" role="dialog" aria-modal="true" aria-label={dialog.title}>
        <h3 className="modal-title">{dialog.title}</h3>
        <input
          className="modal-input"
          type="text"
          autoFocus
          value={dialog.input}
          placeholder="名前を入力..."
          aria-invalid={dialog.problem !== null}
          onChange={(event) => browser.setNameInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !isComposing(event.nativeEvent)) confirm();
          }}
        />
        {dialog.problem && (
          <p className="modal-error" role="alert">
            {dialog.problem}
          </p>
        )}
        <div className="modal-actions">
          <button type="button" className="btn" onClick={browser.closeNameDialog}>
            キャンセル
          </button>
          <button type="button" className="btn btn-primary" onClick={confirm}>
            確定
          </button>
        </div>
      </div>
    </div>
  );
}
