#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the Debian changelog of the package from res/changelog.txt: each
# version there ("15.07.19" over a row of dashes, the day it was made) becomes
# one entry, its "- " items the entry's "* " items.
#
#   sh scripts/debian-changelog.sh res/changelog.txt package "Name <address>" > changelog
set -eu

in=$1
package=$2
maintainer=$3

awk -v package="$package" -v maintainer="$maintainer" '
function trailer() {
    if (version == "")
        return
    cmd = "LC_ALL=C date -u -R -d " day
    cmd | getline stamp
    close(cmd)
    printf "\n -- %s  %s\n", maintainer, stamp
}
/^[0-9][0-9]\.[0-9][0-9]\.[0-9][0-9]$/ {
    heading = $0
    next
}
heading != "" && /^-+$/ {
    trailer()
    split(heading, part, ".")
    version = (part[1] + 0) "." (part[2] + 0) "." (part[3] + 0)
    day = "20" part[1] "-" part[2] "-" part[3]
    if (entries++)
        printf "\n"
    printf "%s (%s) unstable; urgency=medium\n\n", package, version
    heading = ""
    next
}
{ heading = "" }
version != "" && /^- / { printf "  * %s\n", substr($0, 3); next }
version != "" && /^  [^ ]/ { printf "    %s\n", substr($0, 3); next }
END { trailer() }
' "$in"
