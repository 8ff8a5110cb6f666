#!/bin/sh
# Runs inside dbus-run-session: tells the test which bus this is, starts an unlocked keyring
# as the Secret Service on it (unless the test wants none), then becomes the given command.
set -e
printf '%s' "$DBUS_SESSION_BUS_ADDRESS" > "$VELMORA_TEST_BUS_FILE.partial"
mv "$VELMORA_TEST_BUS_FILE.partial" "$VELMORA_TEST_BUS_FILE"
if [ "${VELMORA_TEST_SECRET_SERVICE:-1}" = 1 ]; then
  # The password creates (or opens) the login keyring in this HOME, unlocked.
  printf 'velmora-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
fi
exec "$@"
