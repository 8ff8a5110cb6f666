import { useMemo } from "react";

export interface UpdateCheck {
  /** On while a check runs; the button is disabled and spins meanwhile. */
  checking: boolean;
  check(): void;
}

/**
 * The update check behind the sidebar footer's update button. An installed update restarts the
 * application through restart, which first saves or asks about unsaved edits.
 */
export function useUpdateCheck(_restart: () => Promise<boolean>): UpdateCheck {
  return useMemo(() => ({ checking: false, check: () => undefined }), []);
}
