#!/usr/bin/env bash
# Runs the tests whose subject depends on the date or time (the calendar's today, the install
# log's time stamps, certificates and signatures made "now", release manifests' expiry, the
# clock macros) once more with the whole process tree's wall clock set far from today, so that
# a test that holds only on the day it was written fails at once. The clock starts at the given
# moment and runs on (default: a leap day some years ahead, a minute before midnight);
# intervals keep the real monotonic clock.
#
#   scripts/test-clock.sh                        # at 2028-02-29 23:59:00
#   scripts/test-clock.sh '2031-12-31 23:59:30'  # at another moment
#
# Needs the default build (cmake --workflow --preset default) and faketime
# (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

moment=${1:-2028-02-29 23:59:00}

# One pattern for every test that reads the clock, by suite (and test where a suite is wider).
clock_tests='^('
clock_tests+='CalendarWindowTest|RunningCopyTest|CalendarProgram|NotesStore'      # today
clock_tests+='|InstallLogTest'                                                     # time stamps
clock_tests+='|CoreAppTest\.ClockAndTicks|MacrosTest\.NowIs|FileItemsTest\.TextFile'  # the clock
clock_tests+='|HttpTest|DownloadTest|UnattendedTest|NetCauseTest'                  # certificates
clock_tests+='|SignatureTest|MinisignTest'                                         # signatures
clock_tests+='|ReleaseTest|ReleaseRulesTest|ManifestTest'                          # expiry
clock_tests+=')\.'

if ! command -v faketime >/dev/null; then
  echo "test-clock: faketime is missing; run scripts/install-deps.sh" >&2
  exit 2
fi
export FAKETIME_DONT_FAKE_MONOTONIC=1
echo "test-clock: the clock-reading tests at $moment (the clock runs on)"
faketime -f "@$moment" date '+test-clock: the tests see %F %T %Z'
faketime -f "@$moment" ctest --preset default -R "$clock_tests" --no-tests=error
