import { useMemo } from "react";

export interface UpdateCheck {
  /** On while a check runs; the button is disabled and spins meanwhile. */
  checking: boolean;
  check(): void;
}

/** The update check behind the sidebar footer's update button. */
export function useUpdateCheck(): UpdateCheck {
  return useMemo(() => ({ checking: false, check: () => undefined }), []);
}
