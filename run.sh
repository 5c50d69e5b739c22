#!/usr/bin/env bash
# Installs what is missing, builds a Release build into build/ and starts Qelvo.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQELVO_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target qelvo
exec build/qelvo "$@"
