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
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DNIMBREL_BUILD_BENCH=OFF -DNIMBREL_BUILD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Sanitizer reports end a process with 86, a code no test expects from the
# program (0, 1) or from a shell (126, 127). Reports also go to files, so
# that one in a child process whose exit code nobody reads still counts.
logs="$build/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
# clang 14's leak checker misreads glibc's dynamic TLS vector once a plugin
# with thread-local data is loaded (Qt's JPEG reader) and aborts its own scan;
# not tracking __tls_get_addr avoids that.
tls="intercept_tls_get_addr=0"
export ASAN_OPTIONS="exitcode=86:halt_on_error=1:detect_leaks=1:$tls:log_path=$logs/asan"
export UBSAN_OPTIONS="exitcode=86:halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300) || status=1
if compgen -G "$logs/*" >/dev/null; then
  echo "Sanitizer reports:" >&2
  cat "$logs"/* >&2
  status=1
fi
[ "$status" -eq 0 ] || { echo "The sanitizer test run failed." >&2; exit 1; }

# Each harness starts from its committed seeds; what it finds new goes to a
# scratch corpus, and an input that breaks it is kept next to its log.
export ASAN_OPTIONS="exitcode=86:halt_on_error=1:detect_leaks=1:$tls"
export UBSAN_OPTIONS="exitcode=86:halt_on_error=1:print_stacktrace=1"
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
