# The two set-up commands of the README, plus benchmarks. Each target installs what is missing,
# configures once and then lets Ninja rebuild only what changed.
BUILD_DIR   ?= build
BUILD_TYPE  ?= RelWithDebInfo
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=

# Fuzzing: its own clang build with sanitizers, never part of `make test`.
FUZZ_DIR     ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_FLAGS   ?=

.PHONY: all deps configure build run test clang-check bench tsan clean fuzz fuzz-bytecode fuzz-outside fuzz-deps

all: build

deps:
	@./tools/install-deps.sh

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The runner finds data.win beside itself: the game's data, written by the data builder. Only the
# runner and the builder are built, so a fresh clone plays without first building every test,
# benchmark and fuzz program; `make test` builds the rest in the same folder.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vorlane vorlane_datawin
	./$(BUILD_DIR)/vorlane_datawin $(BUILD_DIR)/data.win
	./$(BUILD_DIR)/vorlane $(ARGS)

# Builds what the test entries run (not the benchmarks), then runs them. CTEST_EXCLUDE, when set in
# the environment, is a regular expression of test entries to leave out (CI runs those otherwise).
test: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vorlane_tests
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) $${CTEST_EXCLUDE:+-E "$$CTEST_EXCLUDE"}

# The sources that the fuzz build compiles with clang 14 (engine, game, tools, fuzz targets), and
# the benchmarks, which no test pass builds, parsed by clang 14 with the build folder's own compile
# commands: a construct that only g++ accepts fails here rather than breaking `make fuzz` unseen.
clang-check: fuzz-deps configure
	python3 ./tools/alloc-check.py .
	./tools/clang-check.sh $(BUILD_DIR) $(JOBS)

# The timed benchmarks, then the instruction counts of the hottest calls against their stored
# bounds (callgrind's count, which a busy machine cannot blur; bench/instruction-bounds.txt).
bench: build
	@./tools/install-deps.sh bench
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done
	@./tools/bench-instructions.sh $(BUILD_DIR)

# The game-file loader's fuzz target: writes the seed corpus, then fuzzes for FUZZ_SECONDS in one
# process (one core: the machine is shared). New inputs go to $(FUZZ_DIR)/corpus, findings to
# $(FUZZ_DIR)/findings.
fuzz-deps:
	@./tools/install-deps.sh fuzz

$(FUZZ_DIR)/build.ninja: | fuzz-deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVORLANE_FUZZ=ON -DVORLANE_BUILD_TESTS=OFF -DVORLANE_BUILD_BENCH=OFF

fuzz: fuzz-deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_gamefile fuzz_gamefile_seeds
	mkdir -p $(FUZZ_DIR)/seeds $(FUZZ_DIR)/corpus $(FUZZ_DIR)/findings
	./$(FUZZ_DIR)/fuzz/fuzz_gamefile_seeds $(FUZZ_DIR)/seeds
	cd $(FUZZ_DIR) && ./fuzz/fuzz_gamefile -max_total_time=$(FUZZ_SECONDS) -jobs=1 -workers=1 \
	  -dict=$(CURDIR)/fuzz/gamefile.dict -artifact_prefix=findings/ -print_final_stats=1 $(FUZZ_FLAGS) corpus seeds

# The bytecode verifier and interpreter's fuzz target, likewise: its replay program writes the seed
# corpus (small valid programs); new inputs and findings go under $(FUZZ_DIR)/bytecode. A program
# may ask for one text of up to 2 GiB (the longest string): the target keeps the engine's heap to
# a budget below libFuzzer's default limit, so that ends in the engine's allocation failure; the
# limit here leaves room for what the budget does not see (the sanitizer's freed-block quarantine).
fuzz-bytecode: fuzz-deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_bytecode fuzz_bytecode_replay
	mkdir -p $(FUZZ_DIR)/bytecode/seeds $(FUZZ_DIR)/bytecode/corpus $(FUZZ_DIR)/bytecode/findings
	./$(FUZZ_DIR)/fuzz/fuzz_bytecode_replay --write-seeds $(FUZZ_DIR)/bytecode/seeds
	cd $(FUZZ_DIR)/bytecode && ../fuzz/fuzz_bytecode -max_total_time=$(FUZZ_SECONDS) -jobs=1 -workers=1 \
	  -rss_limit_mb=4096 -artifact_prefix=findings/ -print_final_stats=1 $(FUZZ_FLAGS) corpus seeds

# The readers of outside data (images, sounds, JSON, ini, base64, compressed buffers, the data
# structures' text forms, secure maps, zip, CSV), likewise, under $(FUZZ_DIR)/outside: the replay
# program writes the seeds, with a tenth of a second of the test-sound writer's tone as the Ogg
# Vorbis one. An image may be 16384 x 16384 texels (1 GiB), so the memory limit is above that;
# slow inputs (such a canvas) are mutated less often than quick ones.
fuzz-outside: fuzz-deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_outside fuzz_outside_replay vorlane_oggtone
	mkdir -p $(FUZZ_DIR)/outside/seeds $(FUZZ_DIR)/outside/corpus $(FUZZ_DIR)/outside/findings
	./$(FUZZ_DIR)/tools/oggtone/vorlane_oggtone $(FUZZ_DIR)/outside/tone.ogg 0.1
	./$(FUZZ_DIR)/fuzz/fuzz_outside_replay --ogg $(FUZZ_DIR)/outside/tone.ogg --write-seeds $(FUZZ_DIR)/outside/seeds
	cd $(FUZZ_DIR)/outside && ../fuzz/fuzz_outside -max_total_time=$(FUZZ_SECONDS) -jobs=1 -workers=1 \
	  -rss_limit_mb=4096 -entropic_scale_per_exec_time=1 -artifact_prefix=findings/ -print_final_stats=1 \
	  $(FUZZ_FLAGS) corpus seeds

# The threaded subsystems under ThreadSanitizer: a Debug build of their test programs in its own
# folder, each run shuffled; any race report fails the run. Each program runs as two processes at
# once, each with half of its tests (GoogleTest's sharding): the collector's take minutes alone.
# The audio program's tests start the device's mixer thread and the decoder workers; the errors
# program's write console lines from several threads, the audio threads' among them, while the
# overlay's log window runs typed commands. Each takes well under a minute.
TSAN_DIR   ?= build-tsan
TSAN_TESTS ?= test_gc test_memory test_platform test_instances test_network test_audio test_errors

tsan: deps
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORLANE_TSAN=ON -DVORLANE_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(TSAN_TESTS)
	@for t in $(TSAN_TESTS); do \
	  echo "== $$t (ThreadSanitizer)"; \
	  for s in 0 1; do \
	    GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$$s TSAN_OPTIONS="second_deadlock_stack=1 $$TSAN_OPTIONS" \
	      ./$(TSAN_DIR)/tests/$$t --gtest_shuffle > $(TSAN_DIR)/$$t.$$s.log 2>&1 & \
	    eval "pid$$s=$$!"; \
	  done; \
	  wait $$pid0; rc0=$$?; wait $$pid1; rc1=$$?; \
	  cat $(TSAN_DIR)/$$t.0.log $(TSAN_DIR)/$$t.1.log; \
	  [ $$rc0 -eq 0 ] && [ $$rc1 -eq 0 ] || exit 1; \
	done

clean:
	rm -rf $(BUILD_DIR)
