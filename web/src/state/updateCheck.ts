import { checkForUpdate, downloadAndInstallUpdate, errorText, invoke } from "../bridge";
import { createStore } from "./store";

export const SPARKLE_CHECKING = "Sparkleでアップデートを確認しています";
export const UP_TO_DATE = "Velmoraは最新です";
export const downloadingText = (version: string) => `Velmora ${version} をダウンロードしています`;
export const APPLIED_RESTARTING = "アップデートを適用しました。再起動します";
export const CHECK_FAILED = "アップデート確認に失敗しました";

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
 * The update check behind the sidebar footer's update button: one at a time, `checking` on while it
 * runs (the button is disabled and spins meanwhile). An installed update restarts the application
 * through restart, which first saves or asks about unsaved edits.
 */
export function createUpdateCheck(deps: UpdateCheckDeps) {
  const store = createStore({ checking: false });
  return {
    store,
    /** Runs a check, unless one runs already. */
    async check() {
      if (store.get().checking) return;
      store.set({ checking: true });
      try {
        await runUpdateCheck(deps);
      } finally {
        store.set({ checking: false });
      }
    },
  };
}

export type UpdateCheck = ReturnType<typeof createUpdateCheck>;
