import type { BusyState } from "../state/busy";

export function BusyOverlay({ busy }: { busy: BusyState }) {
  if (!busy.visible) return null;
  return (
    <div className="loading-overlay" role="alert" aria-busy="true">
      <div className="loading-card">
        <div className="loading-spinner" />
        <div className="loading-text">{busy.text}</div>
      </div>
    </div>
  );
}
