#!/bin/sh
# Runs inside dbus-run-session: tells the test which bus this is, starts an unlocked keyring
# as the Secret Service on it (unless the test wants none, or one without any keyring yet),
# then becomes the given command.
set -e
printf '%s' "$DBUS_SESSION_BUS_ADDRESS" > "$VELMORA_TEST_BUS_FILE.partial"
mv "$VELMORA_TEST_BUS_FILE.partial" "$VELMORA_TEST_BUS_FILE"
case "${VELMORA_TEST_SECRET_SERVICE:-1}" in
  1)
    # The password creates (or opens) the login keyring in this HOME, unlocked.
    printf 'velmora-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    ;;
  empty)
    # A desktop where no keyring was ever made: creating one asks the person for a password
    # through the system prompter. Every call to the Secret Service is written to a log.
    dbus-monitor --session "type='method_call',interface='org.freedesktop.Secret.Service'" \
      "type='method_call',interface='org.freedesktop.Secret.Prompt'" >"$VELMORA_TEST_SECRET_LOG" 2>/dev/null &
    until [ -s "$VELMORA_TEST_SECRET_LOG" ]; do sleep 0.01; done
    gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
    ;;
esac
exec "$@"
