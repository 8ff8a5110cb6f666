import type { ToastArea } from "../state/toast";
import { useStore } from "../state/store";

export function Toast({ toast }: { toast: Pick<ToastArea, "store"> }) {
  const { message, visible } = useStore(toast.store, (s) => s);
  return (
    <div className={visible ? "toast-notification visible" : "toast-notification"} role="status" aria-live="polite">
      {message}
    </div>
  );
}
