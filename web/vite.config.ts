import { defineConfig } from "vitest/config";

// The page is served from the executable under its own scheme: everything it loads must be a file of
// the build (one script, one style sheet, the icons), and nothing may need an inline script.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // One script by design, read from the executable: the code editor takes it past Vite's 500 KB hint.
    chunkSizeWarningLimit: 1000,
    rolldownOptions: {
      // One script even if a later import is dynamic.
      output: { codeSplitting: false },
      onwarn(warning, warn) {
        // Client-component markers of React libraries mean nothing in a single-page bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    // A suite that needs no document says `// @vitest-environment node` in its first line:
    // building one would cost more than its tests.
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Worker threads cost less to start than child processes (some 8% less CPU here).
    pool: "threads",
    // Flow tests draw the whole page in jsdom; on a busy machine one can take several seconds.
    testTimeout: 30_000,
  },
});
