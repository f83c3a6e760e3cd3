#!/usr/bin/env bash
# Builds the project (the same "default" build as scripts/test.sh) and runs
# the demo host on its built-in scene, writing its images to out/ or to the
# folder given: scripts/demo.sh [OUT_DIR] [FRAME.pgm|FRAME.ppm ...]
# (a first argument ending in .pgm or .ppm is a frame, not the folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m out)"
shopt -s nocasematch
if [ $# -gt 0 ] && [[ ! "$1" =~ \.(pgm|ppm)$ ]]; then
  out="$(realpath -m "$1")"
  shift
fi
shopt -u nocasematch
frames=()
for f in "$@"; do frames+=("$(realpath "$f")"); done
cd "$root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exec build/default/examples/demo_host --lib-dir build/default/lib --out "$out" "${frames[@]}"
