#!/usr/bin/env bash
# Runs the whole kill matrix: `xinstall run` and `tervik-uninstall` killed (SIGKILL) at every
# point of the matrix (24 item counts and 24 fractions of the run's time for the install, 16
# record counts for the uninstall), each followed by the next run, the uninstaller or a run that
# completes the registration, and the listing of files, menu entries and registry values checked;
# and an upgrade over an installed version 1 killed after every item, each kill checked to have
# cut the run, then recovered and version 1 checked byte for byte (modes and times too) and run.
# The test suite runs a sample of the same points.
#
#   scripts/kill-matrix.sh [BUILD_DIR]      (default build/default; builds what it needs)
#
# Runs as root for the full-disk case on a tmpfs (otherwise a file-size limit stands in).
set -euo pipefail
build=${1:-build/default}
cmake --build "$build" --target tests_install_e2e -j2
TERVIK_KILL_MATRIX=full nice -n 10 "$build/tests/install/tests_install_e2e" \
  --gtest_filter='KillMatrixTest.*'
