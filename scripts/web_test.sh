#!/usr/bin/env bash
# The page's checks and tests (npm test): type check, ESLint, Prettier's check, Vitest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/npm_ci.sh web
(cd web && npm test)
