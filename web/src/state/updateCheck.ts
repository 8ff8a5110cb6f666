import { useCallback, useMemo, useRef, useState } from "react";
import { checkForUpdate, downloadAndInstallUpdate, errorText, invoke } from "../bridge";

export const SPARKLE_CHECKING = "Sparkleでアップデートを確認しています";
export const UP_TO_DATE = "Velmoraは最新です";
export const downloadingText = (version: string) => `Velmora ${version} をダウンロードしています`;
export const APPLIED_RESTARTING = "アップデートを適用しました。再起動します";
export const CHECK_FAILED = "アップデート確認に失敗しました";

export interface UpdateCheck {
  /** On while a check runs; the button is disabled and spins meanwhile. */
  checking: boolean;
  check(): void;
}

export interface UpdateCheckDeps {
  showToast(message: string): void;
  /** Restarts the application once unsaved edits are saved or given up; false when they were kept. */
  restart(): Promise<boolean>;
}

/**
 * One check: the native update controller first; when it cannot run, the updater plug-in, which
 * offers a newer release, downloads, verifies and installs it, after which the application restarts.
 */
export async function runUpdateCheck({ showToast, restart }: UpdateCheckDeps): Promise<void> {
  try {
    await invoke("sparkle_check_for_updates", {});
    showToast(SPARKLE_CHECKING);
    return;
  } catch (error) {
    console.warn("Sparkle update check unavailable, using the updater plug-in:", error);
  }
  try {
    const update = await checkForUpdate();
    if (!update) {
      showToast(UP_TO_DATE);
      return;
    }
    showToast(downloadingText(update.version));
    await downloadAndInstallUpdate(update);
    showToast(APPLIED_RESTARTING);
    await restart();
  } catch (error) {
    console.error("Update check failed:", error);
    // The reason tells a forged package from a server that is down.
    showToast(`${CHECK_FAILED}: ${errorText(error)}`);
  }
}

/**
 * The update check behind the sidebar footer's update button. An installed update restarts the
 * application through restart, which first saves or asks about unsaved edits.
 */
export function useUpdateCheck(restart: () => Promise<boolean>, showToast: (message: string) => void): UpdateCheck {
  const [checking, setChecking] = useState(false);
  // A second click before the first has re-rendered the button must find the check running too.
  const running = useRef(false);

  const check = useCallback(() => {
    if (running.current) return;
    running.current = true;
    setChecking(true);
    void runUpdateCheck({ showToast, restart }).finally(() => {
      running.current = false;
      setChecking(false);
    });
  }, [showToast, restart]);

  return useMemo(() => ({ checking, check }), [checking, check]);
}
