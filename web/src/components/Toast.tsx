import type { ToastState } from "../state/toast";

export function Toast({ toast }: { toast: ToastState }) {
  return (
    <div className={toast.visible ? "toast-notification visible" : "toast-notification"} role="status" aria-live="polite">
      {toast.message}
    </div>
  );
}
