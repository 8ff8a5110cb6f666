#!/usr/bin/env bash
# Fails when a C or C++ file or a page file is not as the formatters write it, naming the files;
# `bash scripts/format.sh` formats them. Arguments pick one side: cpp or web (both by default).
set -euo pipefail
exec bash "$(dirname "$0")/format.sh" --check "$@"
