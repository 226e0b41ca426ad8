# Two entry points: `make run` and `make test`. Both install what is missing,
# configure and build first. `make test-sanitize` runs the whole suite built
# with AddressSanitizer and UndefinedBehaviorSanitizer in its own folder.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
# Extra configure options, e.g. CMAKE_ARGS=-DTOVRA_WERROR=ON (as CI does).
CMAKE_ARGS ?=

.PHONY: deps configure build run test test-sanitize bench fuzz clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/Tovra.app/Contents/MacOS/tovra $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# A finding aborts the process under test, so its test fails. Leaks are not
# checked: the app and its threads end with _exit by design.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DTOVRA_SANITIZE=address,undefined -DTOVRA_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 600

# Every benchmark writes below one temporary folder (TMPDIR), removed at the
# end whatever happens; tovra_bench_make_load only makes a load for scripts.
bench: build
	scripts/install-bench-deps
	@tmp=$$(mktemp -d /tmp/tovra-bench-run.XXXXXX) && trap 'rm -rf "$$tmp"' EXIT INT TERM && export TMPDIR="$$tmp" && \
	for b in $$(find $(BUILD)/bench -type f -executable -name 'tovra_bench_*' ! -name tovra_bench_make_load | sort); do \
	  echo "== $$b"; QT_QPA_PLATFORM=offscreen "$$b" || exit 1; done && \
	echo "== $(BUILD)/bench/keypress/tovra_bench_keypress at 100,000 desktop entries (memory beside rofi's)" && \
	$(BUILD)/bench/keypress/tovra_bench_keypress --apps 100000 --queries 5 && \
	echo "== bench/matcher_vs_fzy.sh" && bench/matcher_vs_fzy.sh $(BUILD) && \
	echo "== bench/query_vs_rofi.sh" && bench/query_vs_rofi.sh $(BUILD)

# Each fuzzing program for FUZZ_SECONDS (or FUZZ_RUNS executions) from its
# seed corpus, under ASan and UBSan; findings land in $(FUZZ_BUILD)/findings.
# Not part of the test pass; a finding's input belongs in tests/fuzz/corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 120
FUZZ_RUNS ?= 0
FUZZ_TARGETS ?=
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTOVRA_FUZZ=ON -DTOVRA_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target tovra_fuzz_all
	@mkdir -p $(FUZZ_BUILD)/findings
	@for t in $${FUZZ_TARGETS:-$$(cat $(FUZZ_BUILD)/fuzz-targets.txt | tr ';' ' ')}; do \
	  echo "== $$t"; mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  TOVRA_DATA_DIR=$(CURDIR)/$(FUZZ_BUILD)/data-$$t HOME=$(CURDIR)/$(FUZZ_BUILD)/home-$$t \
	  $(FUZZ_BUILD)/tests/fuzz/tovra_fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -runs=$(FUZZ_RUNS) \
	    -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- $(FUZZ_BUILD)/corpus/$$t tests/fuzz/corpus/$$t || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)
