#!/usr/bin/env bash
# Builds the program and starts it; arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" --target nimbrel
exec "$root/build/src/app/nimbrel" "$@"
