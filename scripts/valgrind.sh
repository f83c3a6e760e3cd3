#!/usr/bin/env bash
# Runs every test binary of the default configuration (built in a folder of
# its own, build/valgrind) under valgrind memcheck, each binary once with all
# its cases. Any memory error or definite/indirect leak fails the run. Only
# executables built in the tree count: the Python, install and demo checks
# run interpreters or cmake scripts and are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/valgrind

cmake --preset valgrind >/dev/null
cmake --build --preset valgrind -j "$(nproc)"

# The test executables of the build tree behind the CTest cases, once each.
mapfile -t binaries < <(ctest --test-dir "$build" --show-only=json-v1 -LE "python|install|demo" |
  python3 -c '
import json, os, sys
tree = os.path.realpath(sys.argv[1]) + os.sep
seen = []
for t in json.load(sys.stdin).get("tests", []):
    cmd = t.get("command") or []
    if cmd and os.path.realpath(cmd[0]).startswith(tree) and cmd[0] not in seen:
        seen.append(cmd[0])
print("\n".join(seen))' "$build")

if [ ${#binaries[@]} -eq 0 ]; then echo "no test binaries found" >&2; exit 1; fi

mkdir -p "$build/valgrind"
failed=()
for bin in "${binaries[@]}"; do
  name=$(basename "$bin")
  log="$build/valgrind/$name.log"
  echo "== valgrind $name"
  if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
       --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
       --track-origins=yes --quiet --log-file="$log" "$bin" >"$build/valgrind/$name.out" 2>&1; then
    echo "   clean"
  else
    echo "   FAILED (exit $?), see $log"
    cat "$log"
    tail -20 "$build/valgrind/$name.out"
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "valgrind findings in: ${failed[*]}" >&2
  exit 1
fi
echo "valgrind: ${#binaries[@]} test binaries clean"
