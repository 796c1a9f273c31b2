#!/usr/bin/env bash
# Installs what is missing, builds, and starts the configuration utility.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$ROOT/scripts/setup.sh"
build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x "$ROOT/build/app/orvane-config" ]; then
  exec "$ROOT/build/app/orvane-config" "$@"
fi
echo "The build failed to produce the windowed program $ROOT/build/app/orvane-config;" >&2
echo "see the build output above." >&2
exit 1
