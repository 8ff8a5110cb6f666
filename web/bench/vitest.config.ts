import { defineConfig } from "vitest/config";

// The page benchmark: one long run in jsdom, its figures printed as it goes.
export default defineConfig({
  root: ".",
  test: {
    environment: "jsdom",
    include: ["bench/**/*.bench.tsx"],
    setupFiles: ["bench/reactCommits.ts", "src/test/setup.ts"],
    testTimeout: 1_800_000,
    // One bench file at a time: two beside each other would take each other's processor time.
    fileParallelism: false,
    restoreMocks: true,
    reporters: ["default"],
  },
});
