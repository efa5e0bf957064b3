#!/usr/bin/env bash
# Fetches the flex-box layout library (Yoga 1.9.3, BSD-3-Clause) as its registry package, checks
# the package against the pinned sha512 integrity, unpacks its C++ sources into DEST/yoga and
# applies our patch (gaps per gutter, position type static, align-content space-evenly).
# The tarball is kept in DEST, so a later configure of the same build tree runs offline.
# `npm pack` only downloads: it runs none of the package's scripts (node-gyp never runs).
set -euo pipefail

dest="${1:?usage: fetch-yoga.sh DEST}"
here="$(cd "$(dirname "$0")" && pwd)"
version=1.9.3
integrity='sha512-DFN0q9IGk/MOkv5/YQurbjWaE2OAzWzM5nKnWFTiJoQEo/7OZ07wtOXuUbZlnSxbwqBhtGc4x2PD4KqBXoVvDg=='
tarball="yoga-layout-${version}.tgz"

mkdir -p "$dest"
cd "$dest"
if [ ! -f "$tarball" ]; then
  npm pack --silent --ignore-scripts "yoga-layout@${version}" >/dev/null
fi
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
  echo "fetch-yoga: $tarball does not match the pinned integrity" >&2
  rm -f "$tarball"
  exit 1
fi

rm -rf unpack yoga
mkdir unpack
tar -xzf "$tarball" -C unpack package/sources/yoga package/package.json
mv unpack/package/sources/yoga yoga
rm -rf unpack
(cd yoga && patch -p1 --quiet < "$here/yoga.patch")
cp "$here/LICENSE" yoga/LICENSE
