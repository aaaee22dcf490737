#!/bin/sh
# The README's demo command. Installs what is missing first (make among it, so
# that this works on a machine that has nothing yet), then runs `make demo`.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
exec make demo
