#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The layer rule: nothing under src/core includes Qt or src/gui, and no folder
# includes a folder above it. Prints each offending line; exits 1 on any.
set -euo pipefail
cd "$(dirname "$0")/.."

# Folders each folder may include from (its own is always allowed).
declare -A allowed=(
  [core/lib]=""
  [core/net]="core/lib"
  [core/log]="core/lib"
  [core/http]="core/lib"
  [core/app]="core/lib core/net core/log core/http"
  [gui/lib]="core/lib"
  [gui/http]="core/lib core/http gui/lib"
  [gui/app]="core/lib core/net core/log core/http core/app gui/lib gui/http"
)

bad=0
for folder in "${!allowed[@]}"; do
  [ -d "src/$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    text=${rest#*:}
    inc=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1/' <<<"$text")
    case "$folder" in
      core/*)
        if [[ $inc =~ ^Q[A-Za-z]*(/|$) ]]; then
          echo "$file:$line: the core includes Qt: $inc"; bad=1; continue
        fi ;;
    esac
    # Only project includes have a folder prefix of ours.
    [[ $inc =~ ^(core|gui)/[a-z]+/ ]] || continue
    target=$(cut -d/ -f1-2 <<<"$inc")
    [ "$target" = "$folder" ] && continue
    ok=0
    for a in ${allowed[$folder]}; do [ "$a" = "$target" ] && ok=1; done
    if [ $ok -eq 0 ]; then
      echo "$file:$line: $folder may not include $inc"; bad=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "src/$folder" || true)
done
exit $bad
