#!/usr/bin/env bash
# Signs an update package for the release manifest. The updater takes a release's version from
# the signature's trusted comment, never from the manifest alone, so the comment carries it as a
# tab-separated field beside minisign's own:
#
#   timestamp:<seconds since the epoch>	file:<package file name>	version:<version>
#
#   scripts/sign_update.sh <minisign secret key> <package.tar> <version>
#
# Writes <package.tar>.minisig and prints the value of the manifest's "signature" for it (base64
# of that file). The manifest's "version" must be the same text as <version>.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: scripts/sign_update.sh <minisign secret key> <package.tar> <version>" >&2
  exit 2
fi
key=$1 package=$2 version=$3
# The same grammar the updater reads: MAJOR.MINOR.PATCH, an optional pre-release and build.
ident='(0|[1-9][0-9]*)'
part='[0-9A-Za-z-]+'
if ! [[ $version =~ ^$ident\.$ident\.$ident(-$part(\.$part)*)?(\+$part(\.$part)*)?$ ]]; then
  echo "not a semantic version: $version" >&2
  exit 2
fi
comment=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$(basename "$package")" "$version")
minisign -S -s "$key" -m "$package" -x "$package.minisig" -t "$comment" >/dev/null
base64 -w0 "$package.minisig"
echo
