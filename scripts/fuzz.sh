#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into ./fuzz-build and runs one of them.
#
#   scripts/fuzz.sh TARGET SECONDS [extra libFuzzer options...]
#   scripts/fuzz.sh all SECONDS     builds every target, then runs each for SECONDS (CI does so);
#                                   exit status 1 when any of them found a fault
#
# TARGET: one of the targets below. The run starts from the seeds in fuzz/seeds/TARGET and the
# kept regression inputs, keeps what it learns in fuzz-build/corpus-TARGET, and writes crashing
# or slow inputs to fuzz-build/artifacts-TARGET/ (copy them into the target's regression folder,
# which the test suite replays, to keep them).
# One job, one worker; the build uses at most two compile jobs.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
targets=(container xmldoc image reply lgfile cmdline installfiler profile minisig manifest patch)

root=$(cd "$(dirname "$0")/.." && pwd)
build=fuzz-build
configure() {
  if [ ! -f "$root/$build/build.ninja" ]; then
    cmake -S "$root/fuzz" -B "$root/$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  fi
  mkdir -p "$root/$build"
}

if [ "$target" = all ]; then
  configure
  flock "$root/$build/.build-lock" cmake --build "$root/$build" -j2
  failed=()
  for t in "${targets[@]}"; do
    echo "== fuzz $t for ${seconds}s"
    if ! "$0" "$t" "$seconds" "$@" >"$root/$build/run-$t.log" 2>&1; then
      failed+=("$t")
      tail -n 60 "$root/$build/run-$t.log"
    else
      grep -E '^(stat::number_of_executed_units|Done )' "$root/$build/run-$t.log" || true
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: faults found by: ${failed[*]} (inputs in $build/artifacts-TARGET/)" >&2
    exit 1
  fi
  echo "fuzz.sh: all ${#targets[@]} targets ran ${seconds}s without a fault"
  exit 0
fi

case "$target" in
  container) regressions=tests/persistence/corpus ;;
  xmldoc) regressions=tests/persistence/corpus-xmldoc ;;
  image) regressions=tests/imaging/corpus ;;
  reply) regressions=tests/net/corpus-reply ;;
  lgfile) regressions=tests/locale/corpus-lgfile ;;
  cmdline) regressions=tests/install/corpus-cmdline ;;
  installfiler) regressions=tests/install/corpus-installfiler ;;
  profile) regressions=tests/platform/corpus-profile ;;
  minisig) regressions=tests/net/corpus-minisig ;;
  manifest) regressions=tests/net/corpus-manifest ;;
  patch) regressions=tests/net/corpus-patch ;;
  *) echo "fuzz.sh: unknown target \"$target\" (known: all, ${targets[*]})" >&2; exit 2 ;;
esac

cd "$root"
configure
# Two runs may start at once: one build at a time in the shared build folder.
flock "$build/.build-lock" cmake --build "$build" --target "fuzz_$target" -j2

corpus=$root/$build/corpus-$target
artifacts=$root/$build/artifacts-$target
mkdir -p "$corpus" "$artifacts"
dict=()
if [ -f "fuzz/$target.dict" ]; then dict=("-dict=$root/fuzz/$target.dict"); fi

# The profile target edits files in a folder under $TMPDIR: a memory file system spares the disk
# the flushes of every edit.
if [ "$target" = profile ] && [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ]; then export TMPDIR=/dev/shm; fi

# With -jobs the fuzzer logs to fuzz-<n>.log in the current folder: a folder of the target's own,
# so that two targets can run at once.
mkdir -p "$build/log-$target"
cd "$build/log-$target"
set +e
"../fuzz_$target" "$corpus" "$root/fuzz/seeds/$target" "$root/$regressions" \
  -max_total_time="$seconds" -jobs=1 -workers=1 -rss_limit_mb=2048 -malloc_limit_mb=512 \
  -timeout=10 -max_len=8192 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "${dict[@]}" "$@"
status=$?
tail -n 40 fuzz-0.log 2>/dev/null
exit $status
