#!/usr/bin/env bash
# Builds the program and starts it; arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Without a display the program could not show a window (it says so itself
# and ends with status 2): say it before a build that would be in vain.
platform_chosen=
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  case ${args[i]} in -platform | --platform | -display | --display) platform_chosen=1 ;; esac
done
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} && -z ${QT_QPA_PLATFORM:-} && -z $platform_chosen ]]; then
  echo "run.sh: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
       "start Nimbrel from a desktop session, or over ssh with X forwarding (ssh -X)" >&2
  exit 2
fi

bash "$root/scripts/build.sh" --target nimbrel
exec "$root/build/src/app/nimbrel" "$@"
