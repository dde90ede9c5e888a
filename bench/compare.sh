#!/usr/bin/env bash
# Runs the benchmark programs of this tree and of a base commit side by side
# and prints each benchmark's median time on both sides and the ratio new/old.
#
#   bench/compare.sh [base commit] [rounds] [benchmark filter regex]
#
# Both sides are built in Release with the same flags, and both are measured
# with this tree's benchmark sources (the base gets a copy of bench/ and of
# the tests/common files the benchmarks include, and a sandbox target when it
# has none), so only the code under test differs. The rounds run base and new
# alternately so that load from other work on the machine falls on both alike.
#
# Environment: COMPARE_DIR (default build-compare in this tree) holds the base
# checkout, both builds and the raw results; PROGRAMS (default
# "bench_chart bench_app") picks the programs.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
base=${1:-d01787c}
rounds=${2:-5}
filter=${3:-.}
dir=${COMPARE_DIR:-$root/build-compare}
programs=${PROGRAMS:-bench_chart bench_app}
src_base=$dir/base-src

mkdir -p "$dir/results"
if [ ! -e "$src_base/.git" ]; then
    # --force: the folder may have been deleted by hand while still registered.
    git -C "$root" worktree add --force --detach "$src_base" "$base" >/dev/null
else
    git -C "$src_base" checkout -q --force --detach "$base"
    git -C "$src_base" clean -qfd
fi
rm -rf "$src_base/bench"
cp -r "$root/bench" "$src_base/bench"

# The tests/common files the benchmarks include, followed through their own
# includes, each header with its source file where there is one.
common_includes() { sed -n 's|^#include "common/\([^"]*\)".*|\1|p' "$@"; }
harness=()
queue=$(common_includes "$root"/bench/*.cpp "$root"/bench/*.h | sort -u)
while [ -n "$queue" ]; do
    next=
    for f in $queue; do
        for g in "$f" "${f%.h}.cpp"; do
            if [ ! -f "$root/tests/common/$g" ] || [[ " ${harness[*]} " == *" $g "* ]]; then
                continue
            fi
            harness+=("$g")
            next+=" $(common_includes "$root/tests/common/$g")"
        done
    done
    queue=$next
done
mkdir -p "$src_base/tests/common"
sandbox_sources=
for g in "${harness[@]}"; do
    cp "$root/tests/common/$g" "$src_base/tests/common/$g"
    if [[ $g == *.cpp ]]; then
        sandbox_sources+=" \${PROJECT_SOURCE_DIR}/tests/common/$g"
    fi
done
# A base from before the sandbox target gets one made of the copied sources,
# defined where the benchmarks link it.
{
    echo "if(NOT TARGET nimbrel_sandbox)"
    echo "  add_library(nimbrel_sandbox STATIC$sandbox_sources)"
    echo "  target_link_libraries(nimbrel_sandbox PUBLIC Qt6::Core)"
    echo "  target_include_directories(nimbrel_sandbox PUBLIC \${PROJECT_SOURCE_DIR}/tests)"
    echo "endif()"
    cat "$root/bench/CMakeLists.txt"
} >"$src_base/bench/CMakeLists.txt"

configure() {
    local src=$1 out=$2
    local launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # The build's messages go to a log, shown when the build fails.
    local log=$out.log
    # shellcheck disable=SC2086
    if ! { cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBREL_BUILD_TESTS=OFF \
        "${launcher[@]}" && ninja -C "$out" -j"${JOBS:-6}" $programs; } >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "compare.sh: building $src failed; the whole log is $log" >&2
        exit 1
    fi
}
configure "$src_base" "$dir/base"
configure "$root" "$dir/new"

export QT_QPA_PLATFORM=offscreen
rm -f "$dir"/results/*.json
for ((r = 1; r <= rounds; ++r)); do
    order=(base new)
    ((r % 2 == 0)) && order=(new base)
    for side in "${order[@]}"; do
        for p in $programs; do
            # A fresh settings folder per run; the program must not ask
            # anything at start.
            cfg=$(mktemp -d)
            NIMBREL_CONFIG_HOME=$cfg XDG_CONFIG_HOME=$cfg "$dir/$side/bench/$p" \
                --benchmark_filter="$filter" --benchmark_format=json \
                --benchmark_out="$dir/results/$side-$p-$r.json" --benchmark_out_format=json >/dev/null
            rm -rf "$cfg"
        done
    done
done

python3 - "$dir/results" <<'EOF'
import json, pathlib, statistics, sys
times = {}
order = []
for f in sorted(pathlib.Path(sys.argv[1]).glob('*.json')):
    side = f.name.split('-', 1)[0]
    for b in json.loads(f.read_text())['benchmarks']:
        if b.get('run_type', 'iteration') != 'iteration':
            continue
        name = b['name']
        if name not in order:
            order.append(name)
        scale = {'ns': 1e-3, 'us': 1.0, 'ms': 1e3, 's': 1e6}[b['time_unit']]
        times.setdefault(name, {}).setdefault(side, []).append(b['real_time'] * scale)
print(f"{'benchmark':58} {'old µs':>10} {'new µs':>10} {'new/old':>8}")
for name in order:
    t = times[name]
    if 'base' not in t or 'new' not in t:
        continue
    old, new = statistics.median(t['base']), statistics.median(t['new'])
    print(f"{name:58} {old:10.2f} {new:10.2f} {new / old:8.2f}")
EOF
