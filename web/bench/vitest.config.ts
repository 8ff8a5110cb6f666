import { defineConfig } from "vitest/config";

// The page's figures: whole-page flows in jsdom with a bridge that answers at once. Not part of npm test.
export default defineConfig({
  test: {
    environment: "jsdom",
    include: ["bench/**/*.bench.tsx"],
    testTimeout: 600_000,
    // One file at a time, so that figures are not taken while another suite runs beside them.
    fileParallelism: false,
  },
});
