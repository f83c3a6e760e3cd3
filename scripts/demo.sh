#!/usr/bin/env bash
# Builds the libraries and the demo host (the "release" preset, in
# build/release) and runs the demo, writing its contact sheet, pictures and
# tables to out/ beside the project, or to --out DIR:
#   scripts/demo.sh [--out DIR] [--every N | --interval SECONDS | --count N]
#                   [RECORDING | FRAME.pgm|FRAME.ppm ...]
# Without input it runs on its own drawn scene. First it installs what the
# demo needs (scripts/install-deps.sh demo), as root; otherwise it says what
# to install.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Paths are taken relative to the folder the script was called from.
args=(--out "$root/out")
while [ $# -gt 0 ]; do
  case "$1" in
    --out)
      [ $# -ge 2 ] || { echo "demo.sh: --out needs a folder" >&2; exit 2; }
      args+=(--out "$(realpath -m "$2")"); shift 2 ;;
    --every | --interval | --count)
      args+=("$1" "${2-}"); shift $(($# >= 2 ? 2 : 1)) ;;
    -*) args+=("$1"); shift ;;
    *) args+=("$(realpath -m "$1")"); shift ;;
  esac
done
cd "$root"
bash scripts/install-deps.sh demo
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec build/release/examples/demo_host --lib-dir build/release/lib "${args[@]}"
