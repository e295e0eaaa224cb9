#!/usr/bin/env bash
# The test command: installs what the project needs, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -B build -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"

# The server backup tests need the local Firebird server; one started here is stopped again.
if ! bash scripts/firebird.sh status >/dev/null; then
  bash scripts/firebird.sh start
  trap 'bash scripts/firebird.sh stop' EXIT
fi
ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 900
