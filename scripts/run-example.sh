#!/usr/bin/env bash
# Builds tavrik, makes the bundled example image if it is not there yet,
# runs tavrik on it with every product switched on and lists what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup-deps.sh
tavrik_install_missing "${tavrik_packages[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs" --target tavrik tavrik-gen

mkdir -p example
image=example/lysozyme_001.img
if [ ! -f "$image" ]; then
  echo "Making the example image $image"
  build/tavrik-gen --size 2048 --seed 7 --resolution 2.4 --ice 3.669 --saturated 3 --hot 2 -o "$image"
fi

build/tavrik -ka 1 -kb 1 -kc 1 -kd 1 -ke 1 -k8 1 "$image"

echo "Files written beside the image:"
ls -l example/
