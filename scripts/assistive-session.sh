#!/usr/bin/env bash
# Runs a command in a private assistive session, as a screen reader's user has one: a session
# bus of its own (dbus-run-session), the assistive stack's bus (at-spi2-core) started on it, and
# an X server (xvfb-run -a) on which Qt's accessibility bridge is always on
# (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1). Nothing of the caller's desktop session is used.
#
#   scripts/assistive-session.sh COMMAND [ARG...]
#
# Exit status: the command's; 77 (ctest's SKIP_RETURN_CODE) when a tool of the stack is missing
# (scripts/install-deps.sh installs them: at-spi2-core, python3-pyatspi, dbus-x11, xvfb).
set -euo pipefail

launcher=""
for candidate in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
  if [ -x "$candidate" ]; then launcher="$candidate"; break; fi
done
for tool in dbus-run-session dbus-send xvfb-run; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "assistive-session: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done
if [ -z "$launcher" ]; then
  echo "assistive-session: at-spi-bus-launcher is missing (at-spi2-core)" >&2
  exit 77
fi

if [ -z "${TERVIK_ASSISTIVE_SESSION:-}" ]; then
  export TERVIK_ASSISTIVE_SESSION=1
  # The bus and the services it starts (the stack's bus launcher reads the system's settings
  # schemas) see the system's data folders; the command gets the caller's own back.
  export TERVIK_ASSISTIVE_DATA_DIRS="${XDG_DATA_DIRS-}"
  XDG_DATA_DIRS=/usr/local/share:/usr/share exec dbus-run-session -- "$0" "$@"
fi
if [ -n "${TERVIK_ASSISTIVE_DATA_DIRS:-}" ]; then
  export XDG_DATA_DIRS="$TERVIK_ASSISTIVE_DATA_DIRS"
else
  unset XDG_DATA_DIRS
fi

# The assistive stack's bus starts when it is first asked for; Qt only watches for it.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
  >/dev/null
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
exec xvfb-run -a "$@"
