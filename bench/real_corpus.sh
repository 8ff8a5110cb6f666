#!/usr/bin/env bash
# Assembles a real Markdown corpus from a Debian package: the Markdown sources of the Rust
# project's web documentation (package rust-web-src: its books, reference and guides), the
# files in byte order of their paths up to MB megabytes (default 9), kept with their folders in
# DIR/1x, and six copies of that in DIR/6x. The same package version gives the same corpus.
#
#   bench/real_corpus.sh DIR [MB]      (PACKAGE_VERSION=... picks a version other than apt's)
#
# Prints the package version and the size of each corpus. Needs apt-get (download only: nothing
# is installed) and dpkg-deb.
set -euo pipefail
out=${1:?usage: bench/real_corpus.sh DIR [MB]}
limit=$(( ${2:-9} * 1000 * 1000 ))
package=rust-web-src${PACKAGE_VERSION:+=$PACKAGE_VERSION}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -q "$package" >/dev/null 2>&1) ||
  { echo "real_corpus: cannot download $package (apt-get update first?)" >&2; exit 1; }
deb=$(ls "$work"/*.deb)
dpkg-deb -x "$deb" "$work/root"
echo "package   $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)"

rm -rf "$out/1x" "$out/6x"
mkdir -p "$out/1x"
src=$(echo "$work"/root/usr/src/rustc-*)
[ -d "$src" ] || { echo "real_corpus: no sources in $deb" >&2; exit 1; }
total=0
while IFS= read -r -d '' file; do
  size=$(stat -c %s "$src/$file")
  (( total >= limit )) && break
  mkdir -p "$out/1x/$(dirname "$file")"
  cp "$src/$file" "$out/1x/$file"
  total=$(( total + size ))
done < <(cd "$src" && find . -type f -name '*.md' -printf '%P\0' | LC_ALL=C sort -z)

for i in 1 2 3 4 5 6; do
  mkdir -p "$out/6x/copy$i"
  cp -r "$out/1x/." "$out/6x/copy$i/"
done
for corpus in 1x 6x; do
  echo "$corpus        $(find "$out/$corpus" -name '*.md' | wc -l) documents," \
       "$(find "$out/$corpus" -name '*.md' -print0 | du -cb --files0-from=- | tail -1 | cut -f1) bytes"
done
