import { useState } from "react";
import { isTailscaleAddress, pairingAddress } from "../pairing";
import { typedPort } from "../settings";
import type { RemoteServer, RemoteStatus } from "../state/remoteServer";
import { useShell } from "../state/shell";
import { useStore } from "../state/store";

export interface SettingsDialogProps {
  open: boolean;
  onClose(): void;
  remote: RemoteServer;
}

const ENGINES: [string, string][] = [
  ["mock", "モック翻訳 (検証・テスト用)"],
  ["sequoia", "macOS Sequoia (オンデバイス翻訳)"],
  ["ollama", "Ollama (ローカル LLM)"],
  ["gemini", "Gemini API (クラウド)"],
];

const STATUS_LABELS: Record<RemoteStatus, string> = { running: "起動中", error: "エラー", stopped: "停止中" };

/** The settings dialog with remote access and pairing; closing it is the one way out. */
export function SettingsDialog({ open, onClose, remote }: SettingsDialogProps) {
  const { settings, updateSetting, secrets, setSecret } = useShell();
  // What is typed into the port field; it shows the port again once the field is left.
  const [portDraft, setPortDraft] = useState<string | null>(null);
  // Why the last port typed was not taken.
  const [portProblem, setPortProblem] = useState<string | null>(null);
  const { status, addresses, pairingImage } = useStore(remote.store, (s) => s);
  if (!open) return null;

  /** Takes the typed port when the whole text is one; otherwise keeps the port and says why. False then. */
  const commitPort = (): boolean => {
    if (portDraft === null) return true;
    setPortDraft(null);
    const port = typedPort(portDraft);
    if (port === null) {
      setPortProblem(`ポート番号は1〜65535の整数で入力してください。ポート${settings.remotePort}のままです`);
      return false;
    }
    setPortProblem(null);
    remote.setPort(port);
    return true;
  };
  const running = status === "running";
  const pairWith = pairingAddress(addresses);
  const anyTailscale = addresses.some(isTailscaleAddress);

  return (
    <div className="modal-overlay">
      <div className="modal settings-modal" role="dialog" aria-modal="true" aria-label="翻訳読み支援設定">
        <h3 className="modal-title">翻訳読み支援設定</h3>
        <div className="settings-modal-body">
          <label className="settings-check">
            <input type="checkbox" checked={settings.autoSave} onChange={(e) => updateSetting("autoSave", e.target.checked)} />
            自動保存 (Auto Save) を有効化
          </label>
          <p className="settings-note">編集が終わって1.5秒キー入力がない場合に、自動でバックグラウンド保存を実行します。</p>

          <label className="settings-check">
            <input type="checkbox" checked={settings.bilingualMode} onChange={(e) => updateSetting("bilingualMode", e.target.checked)} />
            英日読み支援を有効化
          </label>
          <p className="settings-note">
            英語ドキュメントを日本語で読みながら編集し、保存時には英語のMarkdown本文として書き戻します。翻訳コメントは本文に埋め込みません。
          </p>

          {settings.bilingualMode && (
            <div className="settings-engine">
              <label className="settings-label" htmlFor="settings-engine-select">
                翻訳エンジン
              </label>
              <select
                id="settings-engine-select"
                className="settings-select"
                value={settings.translationEngine}
                onChange={(e) => updateSetting("translationEngine", e.target.value)}
              >
                {ENGINES.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
              <EngineNote
                engine={settings.translationEngine}
                apiKey={secrets.geminiApiKey}
                onApiKey={(key) => setSecret("geminiApiKey", key)}
              />
            </div>
          )}

          <hr className="settings-divider" />

          <div className="settings-remote-heading">
            <span className="settings-section-title">リモート接続 (iOS連携)</span>
            <span className={`remote-status-pill ${status}`}>
              <span className="remote-status-dot" />
              {STATUS_LABELS[status]}
            </span>
          </div>
          <label className="settings-check">
            <input type="checkbox" checked={settings.remoteEnabled} onChange={(e) => remote.setEnabled(e.target.checked)} />
            リモート接続サーバーを有効にする
          </label>

          {settings.remoteEnabled && (
            <div className="settings-remote-box">
              <label className="settings-row">
                ポート番号:
                <input
                  type="number"
                  className="settings-port-input"
                  value={portDraft ?? String(settings.remotePort)}
                  onChange={(e) => setPortDraft(e.target.value)}
                  onBlur={commitPort}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" && !e.nativeEvent.isComposing) commitPort();
                  }}
                />
              </label>
              {portProblem && <p className="settings-note settings-port-problem">{portProblem}</p>}
              <div className="settings-row">
                認証トークン:
                <code className="remote-token">{secrets.remotePin}</code>
                <button type="button" className="btn settings-small-btn" onClick={remote.regenerateToken}>
                  再生成
                </button>
              </div>

              <label className="settings-check">
                <input type="checkbox" checked={settings.remoteLanAccess} onChange={(e) => remote.setLanAccess(e.target.checked)} />
                LAN/Tailscaleに公開する
              </label>
              <p className="settings-note">
                {settings.remoteLanAccess
                  ? "iPhoneや別端末から接続できます。トークンを共有した相手だけがアクセスできます。"
                  : "このMac上の 127.0.0.1 からだけ接続できます。"}
              </p>

              <label className="settings-check">
                <input type="checkbox" checked={settings.remoteAllowAllFiles} onChange={(e) => remote.setAllowAllFiles(e.target.checked)} />
                Mac全体をブラウズ可能にする
              </label>
              <p className="settings-note">
                {settings.remoteAllowAllFiles
                  ? "iPhoneから親フォルダへ上がって、ホームや外部ボリュームにも移動できます。"
                  : "iPhoneから見える範囲は現在のルートフォルダ配下だけです。"}
              </p>

              {running && addresses.length > 0 && (
                <div className="remote-addresses">
                  <p className="settings-note">
                    公開範囲: {settings.remoteLanAccess ? "LAN/Tailscale" : "このMacのみ"} /{" "}
                    {settings.remoteAllowAllFiles ? "Mac全体" : "現在のルートフォルダ"}
                  </p>
                  <p className="settings-label">接続先アドレス:</p>
                  <ul className="remote-address-list">
                    {addresses.map((address, i) => (
                      <li key={`${i}-${address}`} className="remote-address">
                        <code>
                          {address}:{settings.remotePort}
                        </code>
                        {isTailscaleAddress(address) && <span className="remote-tag tailscale">Tailscale</span>}
                        {address === pairWith && <span className="remote-tag">QR</span>}
                      </li>
                    ))}
                  </ul>
                  {anyTailscale && (
                    <p className="settings-note">
                      Tailscale接続時はiPhone側もTailscaleにログインしておくと、同じWi-Fiでなくても接続できます。
                    </p>
                  )}
                  {!settings.remoteLanAccess && (
                    <p className="settings-note">iPhone連携を使う場合は「LAN/Tailscaleに公開する」をONにして再起動してください。</p>
                  )}
                </div>
              )}

              {running && pairingImage && (
                <div className="remote-pairing">
                  <img className="remote-pairing-image" src={pairingImage} alt="Pairing QR Code" width={120} height={120} />
                  <p className="settings-note">iPhoneアプリでスキャンして簡単ペアリング</p>
                </div>
              )}

              {running && (
                <button type="button" className="btn settings-restart-btn" onClick={remote.restart}>
                  サーバー再起動して適用
                </button>
              )}
            </div>
          )}
        </div>
        <div className="modal-actions settings-modal-actions">
          <button
            type="button"
            className="btn btn-primary settings-close-btn"
            onClick={() => {
              // A port that was not taken keeps the dialog open once, with the reason shown.
              if (commitPort()) onClose();
            }}
          >
            設定を閉じる
          </button>
        </div>
      </div>
    </div>
  );
}

function EngineNote({ engine, apiKey, onApiKey }: { engine: string; apiKey: string; onApiKey(key: string): void }) {
  switch (engine) {
    case "gemini":
      return (
        <>
          <label className="settings-label" htmlFor="settings-gemini-key">
            Gemini API キー
          </label>
          <input
            id="settings-gemini-key"
            type="password"
            className="modal-input"
            autoComplete="off"
            placeholder="AIzaSy..."
            value={apiKey}
            onChange={(e) => onApiKey(e.target.value)}
          />
        </>
      );
    case "sequoia":
      return (
        <div className="settings-engine-note sequoia">
          <strong>macOS Sequoia オンデバイス翻訳:</strong> Apple Translation.framework
          を利用して完全にローカルで安全かつ高速に翻訳を行います。
          <strong className="settings-warning">⚠️ 使用前の必須設定:</strong>
          本機能（UIを持たないバックグラウンド翻訳）を利用するには、事前にmacOSに「日本語」と「英語」の翻訳モデルがダウンロードされている必要があります。
          <br />
          <strong>「システム設定 ＞ 一般 ＞ 翻訳」</strong> を開き、<strong>「オンデバイス翻訳用の言語」</strong> で 「日本語」と「英語」
          を追加・ダウンロードしてください。
        </div>
      );
    case "ollama":
      return (
        <div className="settings-engine-note ollama">
          <strong>注意:</strong> ローカルマシンで Ollama が起動している必要があります。
          <br />
          現在 <code>gemma2:2b</code> モデルを使用して日英・英日翻訳を行う設定になっています。
        </div>
      );
    default:
      return null;
  }
}
