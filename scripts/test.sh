#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs every test:
# host, host under sanitizers, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/setup.sh
jobs=$(nproc)
presets=(host asan tsan fuzz win32)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
done
for preset in "${presets[@]}"; do
  cmake --build "build/$preset" -j "$jobs"
done
# ctest stops each Wine prefix after its last test; this is for a ctest that
# is interrupted or killed before it gets there.
stop_wine() { xargs -r -d '\n' scripts/wine-stop <build/win32/wine-prefixes; }
trap stop_wine EXIT
ctest --test-dir build/host -j "$jobs" --output-on-failure --timeout 900
