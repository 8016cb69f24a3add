#!/usr/bin/env bash
# Builds tavrik with its tests and runs the whole suite; the exit status is
# the suite's. With TAVRIK_SANITIZE=1 the suite is built and run a second
# time under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup-deps.sh
tavrik_install_missing "${tavrik_packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)

# The benchmarks are built too, so that they keep compiling; they are not run.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAVRIK_BUILD_TESTS=ON -DTAVRIK_BUILD_BENCH=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

if [ "${TAVRIK_SANITIZE:-0}" = "1" ]; then
  cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTAVRIK_BUILD_TESTS=ON -DTAVRIK_SANITIZE=ON
  cmake --build build-sanitize -j"$jobs"
  (cd build-sanitize && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$jobs")
fi
