#!/bin/sh
# The README's test command. Installs what is missing first (make among it, so
# that this works on a machine that has nothing yet), then runs `make test`.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
exec make test
