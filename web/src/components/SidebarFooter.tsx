import { Download, Moon, RefreshCw, Settings, Sun } from "lucide-react";
import { useStore } from "../state/store";
import type { UpdateCheck } from "../state/updateCheck";

export interface SidebarFooterProps {
  theme: string;
  onToggleTheme(): void;
  bilingualMode: boolean;
  onOpenSettings(): void;
  update: UpdateCheck;
}

export const VERSION_TEXT = "Velmora v0.1.5";

export function SidebarFooter({ theme, onToggleTheme, bilingualMode, onOpenSettings, update }: SidebarFooterProps) {
  const checking = useStore(update.store, (s) => s.checking);
  return (
    <div className="sidebar-footer">
      <div className="sidebar-footer-actions">
        <button type="button" className="icon-btn" title="テーマ切り替え" onClick={onToggleTheme}>
          {theme === "dark" ? <Sun size={16} /> : <Moon size={16} />}
        </button>
        <button type="button" className={bilingualMode ? "icon-btn active" : "icon-btn"} title="翻訳読み支援設定" onClick={onOpenSettings}>
          <Settings size={16} />
        </button>
        <button
          type="button"
          className="icon-btn"
          title="Sparkleアップデートを確認"
          disabled={checking}
          onClick={() => void update.check()}
        >
          {checking ? <RefreshCw size={16} className="spin" /> : <Download size={16} />}
        </button>
      </div>
      <span className="sidebar-version">{VERSION_TEXT}</span>
    </div>
  );
}
