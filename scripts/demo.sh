#!/usr/bin/env bash
# Installs Tervik Calendar from a local signed setup: the demo packages (resources/demo) listed
# in a release manifest signed with a throwaway key (xpack release), served by xsetup-server over
# HTTPS on 127.0.0.1 with a throwaway CA, and the setup program Install pointed at that server.
#
#   scripts/demo.sh [--update | --product-update] [--headless] [-- SETUP-OPTIONS...]
#
#   --update    the server first offers the newer setup program 5.4 (listed in the release
#               too): the setup downloads it, checks it against the release, replaces itself and
#               goes on as 5.4; when the
#               build makes the one-file programs (Install-x86_64), the setup is the one file
#               5.3 and the newer one the one file 5.4
#   --product-update
#               installs Tervik Calendar unattended (Install --silent), then publishes its next
#               version (one data file changed, a patch from the installed version made by xpack
#               delta, a new signed release) and updates it the product's way: Install
#               --check-update first, then the calendar itself (tervik-calendar --update-now:
#               the menu's check, taking the offer) runs the setup it was installed by, whose
#               update window updates it and starts it again; prints what the check and
#               the update downloaded against the size of the release's package (without a display the
#               calendar and the update window run offscreen)
#   --headless  no window even when a display is there: the setup walks its pages as a user who
#               accepts every default would, installs, and saves each page as a PNG picture
#               (the tour); without a display (neither DISPLAY nor WAYLAND_DISPLAY) this is
#               what happens anyway
#   -- ...      the rest goes to the setup program (for example -- --lang 1050 for Croatian,
#               -- --lang 7 for German; see Install --help)
#
# Missing Debian packages are installed first (scripts/install-deps.sh; that needs root or
# sudo), the build is configured and the programs the demo needs are built when they are not
# (build/default). Everything of one run lives in ${XDG_CACHE_HOME:-~/.cache}/tervik-demo,
# emptied at the start of each run. The product is installed for the current user (into
# ~/Programs unless chosen otherwise), as a real setup would; the script says at the end where
# it went, how to start it and how to remove it.
#
# Exit status: 0 installed by this run, 1 a failure (the reason on standard error), 2 a wrong
# command line.
set -euo pipefail

say() { printf 'demo: %s\n' "$*"; }
fail() {
  printf 'demo: %s\n' "$*" >&2
  exit 1
}
usage() {
  printf 'usage: scripts/demo.sh [--update | --product-update] [--headless] [-- SETUP-OPTIONS...]\n' >&2
  exit 2
}

update=0
product_update=0
headless=0
extra=()
while [ $# -gt 0 ]; do
  arg=$1
  shift
  case "$arg" in
    --update) update=1 ;;
    --product-update) product_update=1 ;;
    --headless) headless=1 ;;
    --)
      extra=("$@")
      break
      ;;
    -h | --help)
      sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"
      exit 0
      ;;
    *) usage ;;
  esac
done
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

project=$(cd "$(dirname "$0")/.." && pwd)
build="$project/build/default"

# --- Dependencies -----------------------------------------------------------------------------
if ! "$project/scripts/install-deps.sh" --check >/dev/null; then
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    "$project/scripts/install-deps.sh" --check >&2 || true
    fail "packages are missing and installing them needs root or sudo (neither is available);" \
      "run scripts/install-deps.sh as root, then this script again"
  fi
  "$project/scripts/install-deps.sh"
fi

# --- Build (nothing is rebuilt when it is up to date) -------------------------------------------
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  export CMAKE_C_COMPILER_LAUNCHER="${CMAKE_C_COMPILER_LAUNCHER:-ccache}"
fi
if [ ! -f "$build/build.ninja" ]; then
  say "configuring the build in $build"
  (cd "$project" && cmake --preset default >/dev/null)
fi
# The programs of this build (written at configure time by resources/demo/CMakeLists.txt); the
# setup programs are there once they are targets of the build.
declare -A program=()
while IFS='=' read -r name path; do
  [ -n "$name" ] && program[$name]=$path
done <"$build/demo/programs.env"
[ -n "${program[INSTALL]:-}" ] || fail "this build has no setup program (the target Install)"
targets=(tervik_demo Install)
onefile=0
if [ "$update" -eq 1 ]; then
  [ -n "${program[INSTALL_5_4]:-}" ] ||
    fail "this build has no setup program 5.4 (the target Install-5.4) for --update"
  targets+=(Install-5.4)
  if [ -n "${program[INSTALL_X86_64]:-}" ] && [ -n "${program[INSTALL_5_4_X86_64]:-}" ]; then
    onefile=1
    targets+=(Install-x86_64 Install-5.4-x86_64)
  fi
fi
cmake --build "$build" --target "${targets[@]}" -- -j"${DEMO_JOBS:-$(nproc)}" ||
  fail "the build failed"

# --- The demo folder: keys, certificates, the server's root --------------------------------------
demo="${XDG_CACHE_HOME:-$HOME/.cache}/tervik-demo"
rm -rf "$demo"
mkdir -p "$demo/root" "$demo/keys" "$demo/bin"
chmod 700 "$demo"

"${program[XPACK]}" keygen -p "$demo/keys/demo.pub" -s "$demo/keys/demo.key" >/dev/null
for package in base calendar base-search; do
  cp "$build/demo/$package.pkg" "$demo/root/"
done
listed=("$demo/root/base.pkg" "$demo/root/calendar.pkg")
if [ "$onefile" -eq 1 ]; then
  # The one file as it is published.
  cp "${program[INSTALL_5_4_X86_64]}" "$demo/root/Install-5.4"
  listed+=("$demo/root/Install-5.4")
elif [ "$update" -eq 1 ]; then
  # The newer setup program travels without its debugging information.
  strip -o "$demo/root/Install-5.4" "${program[INSTALL_5_4]}" ||
    fail "strip (binutils) is needed to serve the setup program 5.4 without its debugging information"
  listed+=("$demo/root/Install-5.4")
else
  # No setup program is published with the release: it belongs to the setup the user runs.
  setup_version=$("${program[INSTALL]}" --version | awk '{print $2}')
  listed+=(--setup-version "$setup_version")
fi
# One signed manifest lists every file of the release (docs/deploy.md, "The signed release").
version=$(sed -n 's|^<version>\(.*\)</version>$|\1|p' "$build/demo/description.txt")
"${program[XPACK]}" release -s "$demo/keys/demo.key" --product tervik --version "$version" \
  --search "$demo/root/base-search.pkg" -o "$demo/root/release.json" "${listed[@]}" >/dev/null
# The setup replaces itself on an update, so it runs from a copy of its own.
if [ "$onefile" -eq 1 ]; then
  say "the setup is the one file ${program[INSTALL_X86_64]}"
  cp "${program[INSTALL_X86_64]}" "$demo/bin/Install"
else
  cp "${program[INSTALL]}" "$demo/bin/Install"
fi

# --- The server -------------------------------------------------------------------------------
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
trap stop_server EXIT
trap 'exit 130' INT TERM

"${program[XSETUP_SERVER]}" --root "$demo/root" --make-cert "$demo/certs" --port 0 --format 1 \
  --log "$demo/requests.log" >"$demo/server.out" 2>"$demo/server.err" &
server_pid=$!
port=""
for _ in $(seq 150); do
  port=$(head -n 1 "$demo/server.out" 2>/dev/null || true)
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || fail "the setup server did not start: $(cat "$demo/server.err")"
server="https://127.0.0.1:$port"

# The descriptions: with --update the setup 5.3 is offered 5.4, and 5.4 gets the packages.
describe() { sed "s|{server}|$server|g" "$build/demo/$1" >"$demo/root/$2"; }
if [ "$update" -eq 1 ]; then
  describe description-update.txt description.txt
  describe description.txt description-5.4.txt
else
  describe description.txt description.txt
fi
say "setup server on $server (serving $demo/root)"

# --- The setup --------------------------------------------------------------------------------
export TERVIK_CA_FILE="$demo/certs/ca.pem"
export no_proxy="127.0.0.1,localhost${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1,localhost"
setup=("$demo/bin/Install" --server "$server" --trust-key "$demo/keys/demo.pub")

# The folder Tervik Calendar is installed in, from its uninstall entry (the folder of its log).
entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TervikCalendar'
uninstall_string() {
  { "${program[XREG]}" query "$entry" /v UninstallString 2>/dev/null || true; } |
    sed -n 's/^ *UninstallString *REG_SZ *//p'
}
installed_log() {
  local u log
  u=$(uninstall_string)
  [ -n "$u" ] || return 1
  log=${u#*/file:\"}
  printf '%s\n' "${log%\"}"
}
installed_folder() {
  local log
  log=$(installed_log) || return 1
  dirname "$log"
}
# Whether a process runs the program file $1; stop_program ends every one that does.
running_program() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}
stop_program() {
  local p
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ]; then
      kill -TERM "${p#/proc/}" 2>/dev/null || true
    fi
  done
}

# --- An update of the installed product, without a window --------------------------------------
if [ "$product_update" -eq 1 ]; then
  [ "$update" -eq 0 ] || fail "--update and --product-update exclude each other"
  say "installing Tervik Calendar $version (Install --silent)"
  # --allow-downgrade: an earlier run of this demo may have left the next version installed.
  "${setup[@]}" --silent --allow-downgrade "${extra[@]}" ||
    fail "Install --silent ended with status $?"
  # The next version: the same programs, one data file changed.
  next=$(printf '%s' "$version" | awk -F. '{printf "%d.%d.%d.%d", $1, $2, $3 + 1, $4}')
  mkdir -p "$demo/next"
  cp -r "$build/demo/payload" "$demo/next/payload"
  chmod -R u+w "$demo/next/payload"
  printf 'Midsummer (added in %s)\n' "$next" >>"$demo/next/payload/holidays/seasons.txt"
  sed "s|<p name=\"Version\">$version</p>|<p name=\"Version\">$next</p>|" \
    "$build/demo/scripts/calendar.xml" >"$demo/next/calendar.xml"
  "${program[XPACK]}" build "$demo/next/calendar.xml" -o "$demo/root/calendar-$next.pkg" \
    --payload "$demo/next/payload" >/dev/null
  "${program[XPACK]}" delta "$demo/root/calendar.pkg" "$demo/root/calendar-$next.pkg" \
    --threshold 0 -o "$demo/root/calendar-$version-$next.delta"
  "${program[XPACK]}" release -s "$demo/keys/demo.key" --product tervik --version "$next" \
    --search "$demo/root/base-search.pkg" -o "$demo/root/release.json" \
    --setup-version "$("${program[INSTALL]}" --version | awk '{print $2}')" \
    "$demo/root/base.pkg" "$demo/root/calendar-$next.pkg" \
    "$demo/root/calendar-$version-$next.delta" >/dev/null
  sed -e "s|calendar.pkg|calendar-$next.pkg|" -e "s|<version>$version</version>|<version>$next</version>|" \
    "$demo/root/description.txt" >"$demo/root/description.next" &&
    mv "$demo/root/description.next" "$demo/root/description.txt"
  say "published Tervik Calendar $next; asking for updates (Install --check-update)"
  check_status=0
  "${setup[@]}" --check-update || check_status=$?
  [ "$check_status" -eq 10 ] || fail "Install --check-update offered no update (status $check_status)"
  mark=$(wc -l <"$demo/requests.log")
  # The product's own way: the calendar runs the setup that installed it (kept for it, recorded
  # in the registry) for the check, and takes the offer; the setup's update window updates it
  # and starts it again.
  memory='HKCU\Software\Tervik\Setup\Releases\tervik'
  kept=$({ "${program[XREG]}" query "$memory" /v Setup 2>/dev/null || true; } |
    sed -n 's/^ *Setup *REG_SZ *//p')
  [ -x "$kept" ] || fail "the setup kept no copy of itself for the product"
  folder=$(installed_folder) || fail "Tervik Calendar was not installed"
  say "the setup kept itself for the product as $kept"
  if [ "$headless" -eq 1 ]; then
    say "no window: the calendar and the update window run offscreen"
    export QT_QPA_PLATFORM=offscreen
  fi
  say "the calendar looks for an update and takes it (tervik-calendar --update-now)"
  "$folder/tervik-calendar" --update-now || fail "the calendar took no update (status $?)"
  # The update window runs on its own; the calendar ended for it.
  for _ in $(seq 600); do
    running_program "$kept" || break
    sleep 0.2
  done
  ! running_program "$kept" || fail "the update window did not end"
  installed=$({ "${program[XREG]}" query "$memory" /v Installed 2>/dev/null || true; } |
    sed -n 's/^ *Installed *REG_SZ *//p')
  [ "$installed" = "$next" ] || fail "the update did not install $next (installed: ${installed:-nothing})"
  say "the update window updated Tervik Calendar to $installed"
  for _ in $(seq 50); do
    running_program "$folder/tervik-calendar" && break
    sleep 0.2
  done
  running_program "$folder/tervik-calendar" || fail "the updated calendar was not started again"
  say "the updated calendar runs again (started by the update window); ending it"
  stop_program "$folder/tervik-calendar"
  sleep 0.5  # the server writes a request's line once its reply is done
  fetched=$(tail -n +"$((mark + 1))" "$demo/requests.log" |
    awk '$1 == "GET" && $2 !~ /release\.json/ {sum += $4} END {print sum + 0}')
  full=$(stat -c %s "$demo/root/calendar-$next.pkg")
  say "the calendar's check and its update downloaded $fetched bytes (the package's skeleton for" \
    "each, the changed file for the update; besides the description and the manifest); the" \
    "release's package is $full bytes ($(awk -v a="$fetched" -v b="$full" 'BEGIN {printf "%.2f", 100 * a / b}') %)"
  say "the server's requests: $demo/requests.log"
  exit 0
fi
tour="$demo/tour"
if [ "$headless" -eq 1 ]; then
  say "no window: the setup takes the tour (every page saved as a picture)"
  export QT_QPA_PLATFORM=offscreen
  setup+=(--tour "$tour" --advanced)
else
  say "starting the setup program"
fi
setup+=("${extra[@]}")
status=0
touch "$demo/started"
setup_file=$(stat -c %i "$demo/bin/Install")
"${setup[@]}" || status=$?

# A setup that replaced itself ended once the new one was started; wait for that one (the one
# file runs the program it unpacked into the cache).
cache_setups="${XDG_CACHE_HOME:-$HOME/.cache}/tervik/setup-"
running_setup() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    [ "$exe" = "$demo/bin/Install" ] && return 0
    [[ $exe == "$cache_setups"*/Install ]] && return 0
  done
  return 1
}
if [ "$(stat -c %i "$demo/bin/Install")" != "$setup_file" ]; then
  say "the setup updated itself; the new one goes on"
  while running_setup; do sleep 0.2; done
  status="0, then the updated setup's unknown"
fi

# --- What happened ----------------------------------------------------------------------------
uninstall=$(uninstall_string)
if [ -z "$uninstall" ]; then
  fail "Tervik Calendar was not installed (the setup ended with status $status)"
fi
log=$(installed_log)
folder=$(dirname "$log")
if [ ! "$log" -nt "$demo/started" ]; then
  fail "this run did not install Tervik Calendar (the setup ended with status $status);" \
    "an earlier installation is in $folder"
fi
if [ "$headless" -eq 1 ]; then
  # The finish page starts the product; without a display it would run unseen.
  stop_program "$folder/tervik-calendar"
fi

printf '\n'
say "Tervik Calendar is installed in $folder"
say "start it:      \"$folder/tervik-calendar\"   (or from the menu: Tervik Calendar)"
say "uninstall it:  $uninstall"
if [ "$headless" -eq 1 ] && [ -d "$tour" ]; then
  say "the pages the setup showed: $tour ($(find "$tour" -name '*.png' | wc -l) pictures)"
fi
say "the server's requests: $demo/requests.log"
exit 0
