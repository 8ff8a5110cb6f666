#!/usr/bin/env bash
# Type-checks the page and runs its Vitest suites.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/npm_ci.sh web
(cd web && npm test)
