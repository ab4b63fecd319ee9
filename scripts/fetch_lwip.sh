#!/usr/bin/env bash
# Fetches lwIP 2.1.3 from Debian's source package into third_party/lwip-src (git-ignored; the
# project never carries lwIP's sources). Adds a deb-src entry for bookworm main when the machine
# has none. Safe to run again: an existing tree of the right version is kept.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
dest="$repo/third_party/lwip-src"
want_version=2.1.3

if [ -f "$dest/src/include/lwip/init.h" ] &&
   grep -q "LWIP_VERSION_MAJOR *2" "$dest/src/include/lwip/init.h" &&
   grep -q "LWIP_VERSION_MINOR *1" "$dest/src/include/lwip/init.h" &&
   grep -q "LWIP_VERSION_REVISION *3" "$dest/src/include/lwip/init.h"; then
    exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

have_deb_src() {
    grep -rqsE '^(deb-src[[:space:]].*debian[^ ]*[[:space:]]+bookworm[[:space:]].*main|Types:.*deb-src)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! have_deb_src; then
    echo "Adding a deb-src entry for Debian bookworm main (lwIP's source package)"
    # Same key option as the stock entry for this URI: apt refuses differing Signed-By values.
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    {
        echo "Types: deb-src"
        echo "URIs: http://deb.debian.org/debian"
        echo "Suites: bookworm"
        echo "Components: main"
        if [ -f "$keyring" ]; then echo "Signed-By: $keyring"; fi
    } | $SUDO tee /etc/apt/sources.list.d/k40-lwip-src.sources >/dev/null
    $SUDO apt-get update -qq
fi
command -v dpkg-source >/dev/null || DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq dpkg-dev

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(apt-cache showsrc lwip 2>/dev/null | sed -n 's/^Version: //p' | grep "^${want_version}" | head -n1)
if [ -z "$version" ]; then
    $SUDO apt-get update -qq
    version=$(apt-cache showsrc lwip | sed -n 's/^Version: //p' | grep "^${want_version}" | head -n1)
fi
if [ -z "$version" ]; then
    echo "fetch_lwip: no lwip source package of version $want_version in the apt sources" >&2
    exit 1
fi
(cd "$work" && apt-get source -qq "lwip=$version")
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "lwip-${want_version}*" | head -n1)
if [ -z "$src" ] || [ ! -f "$src/src/include/lwip/init.h" ]; then
    echo "fetch_lwip: apt-get source lwip did not give lwIP $want_version" >&2
    exit 1
fi
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
mv "$src" "$dest"
echo "lwIP $want_version sources in $dest"
