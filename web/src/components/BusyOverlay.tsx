import type { BusyArea } from "../state/busy";
import { useStore } from "../state/store";

export function BusyOverlay({ busy }: { busy: Pick<BusyArea, "store"> }) {
  const { visible, text } = useStore(busy.store, (s) => s);
  if (!visible) return null;
  return (
    <div className="loading-overlay" role="alert" aria-busy="true">
      <div className="loading-card">
        <div className="loading-spinner" />
        <div className="loading-text">{text}</div>
      </div>
    </div>
  );
}
