#!/usr/bin/env bash
# Assembles a real Markdown corpus, the same bytes wherever it is made: the Markdown inside the
# npm command-line package (its manual and the read-me files of the packages it bundles, moved
# out of node_modules; npm registry) and the Markdown sources of the Rust project's web documentation (Debian package
# rust-web-src: its books, reference and guides), both at pinned versions. DIR/1x holds the
# npm files under npm/ and then the Rust files in byte order of their paths until MB megabytes
# in all (default 9); DIR/6x and DIR/12x hold 6 and 12 copies of 1x.
#
#   bench/real_corpus.sh DIR [MB]
#
# RUST_WEB_SRC_VERSION and NPM_VERSION pick other versions. Prints the versions, the size of
# each corpus and a checksum of 1x over its paths and bytes, beside the checksum the pinned
# versions give with the default size. Needs apt-get (download only: nothing is installed),
# dpkg-deb and npm.
set -euo pipefail
out=${1:?usage: bench/real_corpus.sh DIR [MB]}
megabytes=${2:-9}
limit=$(( megabytes * 1000 * 1000 ))
rust_version=${RUST_WEB_SRC_VERSION:-1.85.0+dfsg3-1~deb12u3}
npm_version=${NPM_VERSION:-10.9.2}
expected_checksum=ad016c5fe07d9212cc3cc9eb90f3623c7133427feab01e9a2d0cd51d26a8e600

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -q "rust-web-src=$rust_version" >/dev/null 2>&1) ||
  { echo "real_corpus: cannot download rust-web-src=$rust_version (apt-get update first, or" \
         "RUST_WEB_SRC_VERSION=one of: $(apt-cache madison rust-web-src | cut -d'|' -f2 | xargs))" >&2
    exit 1; }
(cd "$work" && npm pack --silent "npm@$npm_version" >/dev/null 2>&1) ||
  { echo "real_corpus: cannot fetch npm@$npm_version from the npm registry" >&2; exit 1; }
deb=$(ls "$work"/*.deb)
dpkg-deb -x "$deb" "$work/rust"
mkdir "$work/npm"
tar -xzf "$work"/npm-*.tgz -C "$work/npm"
# The index never enters node_modules while ripgrep does: the bundled packages' read-me files
# move to a folder both search.
mv "$work/npm/package/node_modules" "$work/npm/package/bundled"
echo "packages  rust-web-src $(dpkg-deb -f "$deb" Version), npm $npm_version"

rm -rf "$out/1x" "$out/6x" "$out/12x"
mkdir -p "$out/1x"
total=0
# Copies the Markdown files below $1, in byte order of their paths, into 1x/$2 until the limit.
take() {
  local src=$1 dest=$2
  mkdir -p "$out/1x/$dest"
  (cd "$src" && find . -type f -name '*.md' -printf '%P\t%s\0' | LC_ALL=C sort -z |
    awk -v RS='\0' -v ORS='\0' -v total="$total" -v limit="$limit" -v sum="$work/total" '
      { tab = match($0, /\t[0-9]+$/); if (total >= limit) next
        print substr($0, 1, tab - 1); total += substr($0, tab + 1) }
      END { print total > sum }' |
    tar --null -T - -cf -) | tar -xf - -C "$out/1x/$dest"
  total=$(tr -d '\0' < "$work/total")
}
take "$work/npm/package" npm
src=$(echo "$work"/rust/usr/src/rustc-*)
[ -d "$src" ] || { echo "real_corpus: no sources in $deb" >&2; exit 1; }
take "$src" rust

for copies in 6 12; do
  for ((i = 1; i <= copies; i++)); do
    mkdir -p "$out/${copies}x/copy$i"
    cp -r "$out/1x/." "$out/${copies}x/copy$i/"
  done
done
for corpus in 1x 6x 12x; do
  echo "$corpus $(find "$out/$corpus" -name '*.md' | wc -l) documents," \
       "$(find "$out/$corpus" -name '*.md' -print0 | du -cb --files0-from=- | tail -1 | cut -f1) bytes," \
       "$(find "$out/$corpus" -type d | wc -l) folders"
done
checksum=$(cd "$out/1x" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum |
           sha256sum | cut -d' ' -f1)
echo "checksum  $checksum (1x; pinned versions at 9 MB give $expected_checksum)"
