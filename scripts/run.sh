#!/usr/bin/env bash
# Installs what is missing, builds, and starts the configuration utility.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$ROOT/scripts/setup.sh"
build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x "$ROOT/build/app/orvane-config" ]; then
  exec "$ROOT/build/app/orvane-config" "$@"
fi
echo "Built the libraries and tests in build/. The windowed program (orvane-config) is not part of"
echo "this build yet; scripts/test.sh runs what there is."
