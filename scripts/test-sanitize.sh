#!/usr/bin/env bash
# Builds everything with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-san/, runs every test there (no
# display needed), then runs each fuzz harness of fuzz/ for FUZZ_SECONDS
# (default 20), all at once. Any sanitizer report, in a test or in a program
# a test starts, fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build="$root/build-san"
jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-20}

# The project is also instrumented for coverage (fuzzer-no-link), so one
# build serves the tests and the harnesses.
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# CMake drops the other settings when the compiler of an existing build
# folder changes, so a folder made with another compiler starts afresh.
cxx=$(command -v clang++)
if [ -f "$build/CMakeCache.txt" ] && ! grep -qE "^CMAKE_CXX_COMPILER:[A-Z]+=$cxx\$" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  "${launcher[@]}" -DCMAKE_CXX_FLAGS="$san -fsanitize=fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DNIMBREL_SANITIZER_DEFAULTS=ON \
  -DNIMBREL_BUILD_BENCH=OFF -DNIMBREL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Every program carries the sanitizer settings (cmake/SanitizerDefaults.cpp),
# so a child that runs as another user or with an environment of its own
# also ends with 86 on a report and has the same leak suppressions. Reports
# also go to files, so that one in a child whose exit code no test checks
# still counts. Some children run as other users, and the clone may lie in a
# folder only its owner can enter: the files go to a folder in /tmp (whatever
# TMPDIR says) that every user can add to but only its owner can list, the
# sticky bit keeping each file from other users (1733), and are then kept in
# build-san/sanitizer-logs.
kept="$build/sanitizer-logs"
rm -rf "$kept"
mkdir -p "$kept"
logs=$(mktemp -d /tmp/nimbrel-sanitizer-logs.XXXXXX)
trap 'rm -rf "$logs"' EXIT
chmod 1733 "$logs"
# One setting of both sanitizers, so the same in both variables.
export ASAN_OPTIONS="log_path=$logs/report"
export UBSAN_OPTIONS="log_path=$logs/report"
export QT_QPA_PLATFORM=offscreen

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
if compgen -G "$logs/*" >/dev/null; then
  cp "$logs"/* "$kept/"
  echo "Sanitizer reports (kept in $kept):" >&2
  cat "$kept"/* >&2
  status=1
fi
[ "$status" -eq 0 ] || { echo "The sanitizer test run failed." >&2; exit 1; }

# Each harness starts from its committed seeds; what it finds new goes to a
# scratch corpus, and an input that breaks it is kept next to its log, where
# its report goes too.
unset ASAN_OPTIONS UBSAN_OPTIONS
runs="$build/fuzz-runs"
rm -rf "$runs"
pids=()
names=()
for harness in "$build"/fuzz/fuzz_*; do
  [ -f "$harness" ] && [ -x "$harness" ] || continue
  name=${harness##*/fuzz_}
  mkdir -p "$runs/$name/corpus"
  "$harness" -max_total_time="$fuzz_seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$runs/$name/" \
    "$runs/$name/corpus" "$root/fuzz/corpus/$name" >"$runs/$name/log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
[ ${#pids[@]} -gt 0 ] || { echo "No fuzz harness was built." >&2; exit 1; }
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$runs/${names[$i]}/log" \
      | grep -o '[0-9]*$') inputs, no finding"
  else
    echo "fuzz ${names[$i]} failed; its log and the input are in $runs/${names[$i]}/:" >&2
    tail -n 60 "$runs/${names[$i]}/log" >&2
    status=1
  fi
done
exit "$status"
