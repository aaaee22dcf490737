#!/bin/sh
# The README's demo command: installs what building and running needs (no
# test tools), builds the program, and writes a sequential bulletin from the
# shipped sample questions in a scratch folder, run the way cron runs it (no
# terminal): the screen comes out as plain lines.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --preset release -DBUILD_TESTING=OFF
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)" --target quizday

rm -rf demo && mkdir demo
cp examples/QUIZDAY.DBF examples/QUIZDAY.SEQ demo/
(cd demo && ../build/quizday SEQUENCE | cat)
echo "---- demo/QUIZDAY.QUE ----"; tr -d '\r' < demo/QUIZDAY.QUE
echo "---- demo/QUIZDAY.ANS ----"; tr -d '\r' < demo/QUIZDAY.ANS
echo "---- demo/QUIZDAY.SEQ (next record) ----"; head -n 1 demo/QUIZDAY.SEQ | tr -d '\r'
