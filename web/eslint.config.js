// The page's lint rules: ESLint's and typescript-eslint's recommended sets, and React's rules of
// hooks with dependency arrays checked. Formatting is Prettier's job, not ESLint's.
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      // As the type check has it: a parameter or name starting with "_" is unused on purpose.
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // Shared by the jsdom benchmarks and the window's page: only what both have.
    files: ["bench/*.mjs"],
    languageOptions: { globals: { TextEncoder: "readonly" } },
  },
);
