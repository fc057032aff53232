#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every C++ source and header is as clang-format (and the project's .clang-format) would leave it,
# and every source, build file and script names its licence.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
missing=$(git ls-files '*.cpp' '*.h' '*CMakeLists.txt' '*.sh' .ci/run |
  while read -r f; do head -n 2 "$f" | grep -q 'SPDX-License-Identifier: MIT' || echo "$f"; done)
if [ -n "$missing" ]; then
  echo "no SPDX-License-Identifier line at the top of:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "format: $(git ls-files '*.cpp' '*.h' | wc -l) sources as clang-format leaves them, every file with its licence line"
