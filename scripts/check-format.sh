#!/usr/bin/env bash
# Every C++ source and header is as clang-format (and the project's .clang-format) would leave it.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "format: $(git ls-files '*.cpp' '*.h' | wc -l) files as clang-format leaves them"
