# The two commands of the README. Both install what is missing first.
BUILD      ?= build
TESTBUILD  ?= build-test
FUZZBUILD  ?= build-fuzz
TSANBUILD  ?= build-tsan
FUZZTIME   ?= 20
BENCHTIME  ?= 0.2
JOBS       ?= $(shell nproc)

.PHONY: run story test build configure build-test bench fuzz tsan clean deps

# $(call configure,FOLDER,OPTIONS): cmake's output goes to FOLDER/configure.log
# and is shown only when cmake fails.
configure = mkdir -p $(1) && cmake -S . -B $(1) -G Ninja $(2) >$(1)/configure.log 2>&1 || \
	{ cat $(1)/configure.log; echo "cmake could not configure $(1) (log: $(1)/configure.log)"; exit 1; }

deps:
	@scripts/setup-deps

# One configuration of $(BUILD) serves `make run` and `make bench`: the
# benchmark programs are not part of its default target.
configure: deps
	@$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TESTS=OFF)

# The engine, the plug-ins, the tools and the demo game.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-game $(BUILD) demo

# The sample visual novel (games/story), run the same way.
story: build
	@scripts/run-game $(BUILD) story

build-test: deps
	@$(call configure,$(TESTBUILD),-DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BENCH=OFF)
	@cmake --build $(TESTBUILD) -j $(JOBS)

# Every benchmark program, then one table of engine time / reference time
# (each program's own output is in $(BUILD)/bench-results/).
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benchmarks
	@scripts/run-bench $(BUILD) --benchmark_min_time=$(BENCHTIME)

test: build-test
	@cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory tsan
	@$(MAKE) --no-print-directory fuzz FUZZTIME=$(FUZZTIME)

# The tests that run the worker pool (the compositor and the layer
# operations) and the sound thread, again under
# ThreadSanitizer (a report fails them).
TSANTESTS = workers_tests compose_tests sound_tests layeroperation_tests

tsan: deps
	@$(call configure,$(TSANBUILD),-DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DKV_BENCH=OFF)
	@cmake --build $(TSANBUILD) -j $(JOBS) --target $(TSANTESTS)
	@set -e; for t in $(TSANTESTS); do \
		echo "tsan: $$t"; \
		TSAN_OPTIONS=halt_on_error=1 $(TSANBUILD)/bin/$$t --gtest_brief=1; \
	done

# Every fuzz target for FUZZTIME seconds from its seed corpus (a crash fails).
FUZZERS = pack scriptdata expression script scriptrun image text wav ogg save

fuzz: deps
	@$(call configure,$(FUZZBUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON -DKV_TESTS=OFF -DKV_BENCH=OFF)
	@cmake --build $(FUZZBUILD) -j $(JOBS) --target $(foreach f,$(FUZZERS),$(f)_fuzz $(f)_seeds)
	@set -e; for f in $(FUZZERS); do \
		mkdir -p $(FUZZBUILD)/corpus/$$f $(FUZZBUILD)/seeds/$$f; \
		$(FUZZBUILD)/bin/$${f}_seeds $(FUZZBUILD)/seeds/$$f; \
		echo "fuzz: $${f}_fuzz for $(FUZZTIME) s"; \
		$(FUZZBUILD)/bin/$${f}_fuzz -max_total_time=$(FUZZTIME) -print_final_stats=1 \
			-artifact_prefix=$(FUZZBUILD)/ $(FUZZBUILD)/corpus/$$f $(FUZZBUILD)/seeds/$$f \
			> $(FUZZBUILD)/$$f.log 2>&1 || { tail -60 $(FUZZBUILD)/$$f.log; exit 1; }; \
		grep -E 'Done|exec_per_sec' $(FUZZBUILD)/$$f.log; \
	done

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(FUZZBUILD) $(TSANBUILD)
