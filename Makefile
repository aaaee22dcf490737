# The two commands of the README: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test sanitize fuzz-smoke clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# A sequential bulletin on the shipped sample questions, in a scratch folder,
# run the way cron runs it (no terminal): the screen comes out as plain lines.
demo: build
	rm -rf demo && mkdir demo
	cp examples/QUIZDAY.DBF examples/QUIZDAY.SEQ demo/
	cd demo && ../$(BUILD)/quizday SEQUENCE | cat
	@echo "---- demo/QUIZDAY.QUE ----"; tr -d '\r' < demo/QUIZDAY.QUE
	@echo "---- demo/QUIZDAY.ANS ----"; tr -d '\r' < demo/QUIZDAY.ANS
	@echo "---- demo/QUIZDAY.SEQ (next record) ----"; head -n 1 demo/QUIZDAY.SEQ | tr -d '\r'

# Every test on the release build, then the unit and in-process tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzzer for a
# few seconds.
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) sanitize
	$(MAKE) fuzz-smoke

sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize -j $(JOBS)
	ctest --preset sanitize -j $(JOBS)

# Each libFuzzer target (clang, ASan, UBSan) for a few seconds on its
# committed seed corpus; any crash, hang or sanitizer report fails. The long
# run is `cmake --build build-fuzz --target fuzz` (FUZZ_SECONDS, default 60).
FUZZ_SMOKE_SECONDS ?= 5
fuzz-smoke: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQUIZDAY_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzzers
	FUZZ_SECONDS=$(FUZZ_SMOKE_SECONDS) cmake --build build-fuzz --target fuzz

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz demo
