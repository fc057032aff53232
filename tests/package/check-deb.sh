#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package of a build folder with cpack and checks it as a
# packager and a user would: the control fields and the files, the desktop
# entry, the AppStream data, the icons and the man page, lintian's report
# and the program's hardening, an install and a purge with dpkg in a scratch
# root, and the installed program starting offscreen and ending as its Quit
# command does on SIGTERM.
#
#   bash tests/package/check-deb.sh [build folder]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
scratch=$(mktemp -d /tmp/lintrel-deb-XXXXXX)
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then kill -KILL "$program_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package check: $*" >&2; exit 1; }
ok() { echo "package check: $*"; }

app_id=org.lintrel.Client

# ---- build ------------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/lintrel_*_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one lintrel_*.deb, found: ${debs[*]}"
deb=${debs[0]}
ok "built $(basename "$deb")"

# ---- control fields ---------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = lintrel ] || fail "Package is '$(field Package)'"
depends=$(field Depends)
# Computed by dpkg-shlibdeps from the program's libraries, and the platform
# plugins that Qt loads at run time.
names=$(sed -e 's/ *([^)]*)//g' -e 's/, */\n/g' <<<"$depends")
for dep in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins; do
  grep -Fxq "$dep" <<<"$names" || fail "Depends lacks $dep: $depends"
done
ok "Depends: $depends"

# ---- files ------------------------------------------------------------------
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
expected=(
  usr/bin/lintrel
  usr/share/applications/$app_id.desktop
  usr/share/metainfo/$app_id.metainfo.xml
  usr/share/icons/hicolor/scalable/apps/$app_id.svg
  usr/share/man/man1/lintrel.1.gz
  usr/share/doc/lintrel/readme.txt
  usr/share/doc/lintrel/changelog.txt
  usr/share/doc/lintrel/changelog.gz
  usr/share/doc/lintrel/copyright
)
sizes=(16 24 32 48 64 128 256)
for size in "${sizes[@]}"; do expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"); done
for f in "${expected[@]}"; do [ -f "$root/$f" ] || fail "missing /$f"; done
[ -x "$root/usr/bin/lintrel" ] || fail "/usr/bin/lintrel is not executable"
extra=$(cd "$root" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(printf '%s\n' "${expected[@]}" | sort))
[ -z "$extra" ] || fail "files nobody asked for: $extra"
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "files outside /usr: $outside"
ok "${#expected[@]} files, all under /usr"

# ---- validation -------------------------------------------------------------
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
categories=$(sed -n 's/^Categories=//p' "$root/usr/share/applications/$app_id.desktop")
main=0
for c in ${categories//;/ }; do
  case $c in AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility) main=$((main + 1)) ;; esac
done
[ $main -eq 1 ] || fail "the desktop entry has $main main categories: $categories"
# --no-net: nothing here may reach the addresses named in the metadata.
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"
grep -q "<project_license>MIT</project_license>" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "no MIT project_license"
grep -q "^License: Expat" "$root/usr/share/doc/lintrel/copyright" || fail "copyright names no licence"
grep -q "Permission is hereby granted" "$root/usr/share/doc/lintrel/copyright" || fail "copyright lacks the licence text"
for size in "${sizes[@]}"; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
  got=$(identify -format '%w %h %[channels]' "$png")
  [[ $got == "$size $size "*a* ]] || fail "$png is '$got', expected ${size}x${size} with alpha"
done
warnings=$(zcat "$root/usr/share/man/man1/lintrel.1.gz" | groff -man -ww -z -Tutf8 2>&1)
[ -z "$warnings" ] || fail "man page: $warnings"
grep -qx "StartupWMClass=lintrel" "$root/usr/share/applications/$app_id.desktop" ||
  fail "the desktop entry names no StartupWMClass=lintrel"
logged=$(zcat "$root/usr/share/doc/lintrel/changelog.gz" | dpkg-parsechangelog -l - -S Version)
[ "$logged" = "$(field Version)" ] || fail "changelog.gz begins with version '$logged', not the package's"
ok "desktop entry, AppStream, licence, icons, man page and change log valid"

# ---- lintian and hardening --------------------------------------------------
# Every error and warning fails; a tag let through on purpose would be listed,
# with its reason, in the package's lintian overrides.
lintian --allow-root --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log" >&2; fail "lintian reports errors or warnings"; }
# Control-flow protection is left to the check below: Debian 12's C start
# files carry no IBT/SHSTK note, so the linker drops it from every program.
hardening-check --nocfprotection "$root/usr/bin/lintrel" >"$scratch/hardening.log" 2>&1 ||
  { cat "$scratch/hardening.log" >&2; fail "the program lacks hardening"; }
branch_targets=$(objdump -d "$root/usr/bin/lintrel" | grep -c endbr64 || true)
[ "$branch_targets" -gt 0 ] || fail "the program is not built with -fcf-protection"
ok "lintian clean; PIE, stack protector, fortified calls, full RELRO, control-flow protection"

# ---- the installed program --------------------------------------------------
home="$scratch/home"
mkdir -p "$home" "$scratch/run"
chmod 700 "$scratch/run"
run_env=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$scratch/run" LANG=C.UTF-8)
version=$("${run_env[@]}" "$root/usr/bin/lintrel" --version | head -n 1)
[ "$version" = "Lintrel Client 15.07.19" ] || fail "--version printed '$version'"
# The About box finds the documents of the package under the same prefix.
[ -f "$root/usr/bin/../share/doc/lintrel/readme.txt" ] || fail "readme.txt not under the program's prefix"

"${run_env[@]}" QT_QPA_PLATFORM=offscreen "$root/usr/bin/lintrel" >"$scratch/stdout" 2>"$scratch/stderr" &
program_pid=$!
log="$home/.local/state/lintrel/Logs/Lintrel.log"
for _ in $(seq 200); do
  grep -q "Please enter the server address" "$log" 2>/dev/null && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "Please enter the server address" "$log" 2>/dev/null || { cat "$scratch/stderr" >&2; fail "the installed program did not start"; }
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=""
[ $status -eq 0 ] || { cat "$scratch/stderr" >&2; fail "the installed program exited with $status on SIGTERM"; }
grep -q "^\[Colors\]" "$home/.config/lintrel/lintrel.ini" || fail "no settings written to ~/.config/lintrel/lintrel.ini"
ok "the installed program started offscreen, and saved its settings on SIGTERM"

# ---- install and purge with dpkg --------------------------------------------
admin="$scratch/dpkgroot"
mkdir -p "$admin/var/lib/dpkg/info" "$admin/var/lib/dpkg/updates"
touch "$admin/var/lib/dpkg/status" "$admin/var/lib/dpkg/available"
# The scratch root holds no other package, so the dependencies cannot be met there.
dpkg --root="$admin" --log=/dev/null --force-depends -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log" >&2; fail "dpkg -i"; }
[ -x "$admin/usr/bin/lintrel" ] || fail "dpkg -i installed no /usr/bin/lintrel"
dpkg --root="$admin" --log=/dev/null -P lintrel >>"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log" >&2; fail "dpkg -P"; }
left=$(find "$admin/usr" -type f 2>/dev/null || true)
[ -z "$left" ] || fail "files left after the purge: $left"
ok "installs with dpkg -i and purges without a trace"
