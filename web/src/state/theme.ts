import { useCallback, useLayoutEffect } from "react";
import { nextTheme } from "../settings";
import type { UpdateSetting } from "./storedSettings";

/** Applies the stored theme to the document before it is drawn; the toggle stores the next one. */
export function useTheme(theme: string, updateSetting: UpdateSetting) {
  useLayoutEffect(() => {
    document.documentElement.setAttribute("data-theme", theme);
  }, [theme]);
  return useCallback(() => updateSetting("theme", nextTheme(theme)), [theme, updateSetting]);
}
