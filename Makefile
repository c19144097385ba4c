# The two commands of the README. Both install what is missing first.
BUILD      ?= build
TESTBUILD  ?= build-test
FUZZBUILD  ?= build-fuzz
FUZZTIME   ?= 20
JOBS       ?= $(shell nproc)

.PHONY: run test build build-test bench fuzz clean deps

deps:
	@scripts/setup-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TESTS=OFF >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@scripts/run-demo $(BUILD)

build-test: deps
	@cmake -S . -B $(TESTBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BENCH=OFF >/dev/null
	@cmake --build $(TESTBUILD) -j $(JOBS)

# Every benchmark, printing engine time / reference time for each pair.
bench: build
	@set -e; for b in $(BUILD)/bin/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.2; done

test: build-test
	@cd $(TESTBUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz FUZZTIME=$(FUZZTIME)

# Every fuzz target for FUZZTIME seconds from its seed corpus (a crash fails).
FUZZERS = pack scriptdata expression script

fuzz: deps
	@cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
		-DCMAKE_CXX_COMPILER=clang++ -DKV_FUZZ=ON -DKV_TESTS=OFF -DKV_BENCH=OFF >/dev/null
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
	rm -rf $(BUILD) $(TESTBUILD) $(FUZZBUILD)
