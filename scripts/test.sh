#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: installs packages, configures,
# builds, runs ctest; then builds the fuzz targets and runs each briefly; then the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer. As root (the disposable
# CI machine) it also builds the Debian package, installs, uses and removes it.
# Integration tests that need root or network namespaces skip themselves without root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

"$top/scripts/install-deps.sh"

echo "== release build and all tests"
cmake --preset release -DVEXALON_WERROR=ON
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

echo "== the Debian package, installed and used"
"$top/scripts/test-package.sh" release

echo "== fuzz targets, briefly"
cmake --preset fuzz -DVEXALON_WERROR=ON
cmake --build --preset fuzz -j "$jobs" --target fuzzers
"$top/scripts/run-fuzzers.sh" build/fuzz 20

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan -DVEXALON_WERROR=ON
cmake --build --preset asan -j "$jobs"
ctest --preset asan-unit -j "$jobs"
