# The README's commands.  Every target first makes sure the machine has what
# the build needs (scripts/setup installs nothing when all is there).
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: demo images test check setup build package bench fuzz reliability mutants clean

setup:
	@bash scripts/setup

# Configured build folders stay: the tests build the release package in one.
.PRECIOUS: build/%/build.ninja
build/%/build.ninja: CMakePresets.json
	cmake --preset $* > build-$*.log || (cat build-$*.log; exit 1)
	@rm -f build-$*.log

build-%: setup build/%/build.ninja
	cmake --build --preset $* -j $(JOBS)

# The win32 and linux32-asan builds stage their content with the linux32
# build's hvnmdl, so linux32 is built first.
build-win32 build-linux32-asan: build-linux32

build: build-linux32

# The demo's pictures (both views of each course's race) go to build/demo/.
demo: build-linux32
	build/linux32/bin/kartemu --pictures build/demo $(DEMO_ARGS)

# The README's pictures: the demo's, committed in docs/images/.
images: build-linux32
	build/linux32/bin/kartemu --quiet --pictures docs/images

test: setup
	$(MAKE) --no-print-directory build-linux32
	$(MAKE) --no-print-directory build-win32 build-linux32-asan
	ctest --preset linux32 -j $(CTEST_JOBS)
	ctest --preset linux32-asan -j $(CTEST_JOBS)
	ctest --preset win32 -j $(CTEST_JOBS)

# The contributors' loop: the everyday build, then its unit and integration
# tests without the valgrind and fuzz runs (seconds, not minutes).
check: build-linux32
	ctest --preset linux32 -LE 'valgrind|fuzz' -j $(CTEST_JOBS)

# Every performance figure in one table, then the studio page's waits in
# headless chromium; docs/performance.md explains them.
bench: build-linux32
	build/linux32/bin/kartmod_bench $(BENCH_ARGS)
	node bench/studio_page_bench.mjs

# Both release packages (the player's zip and the course maker's kit), building
# only what they hold: the native model tool that stages the content, then the
# Windows programs, the mod and its content.
package: setup build/linux32/build.ninja build/win32/build.ninja
	cmake --build --preset linux32 --target hvnmdl -j $(JOBS)
	cmake --build --preset win32 --target release-package maker-package -j $(JOBS)

# Every fuzz target under libFuzzer for FUZZ_SECONDS each (default 60), seeded
# with the content the linux32 build stages; prints executions and findings.
fuzz: setup
	$(MAKE) --no-print-directory build-linux32
	bash scripts/fuzz

# Everything docs/reliability.md reports: the whole suite under the sanitizers,
# the fault scenarios and the integration scenarios under valgrind, then make fuzz.
reliability: setup
	$(MAKE) --no-print-directory build-linux32
	$(MAKE) --no-print-directory build-linux32-asan
	ctest --preset linux32-asan -j $(CTEST_JOBS)
	ctest --preset linux32 -R 'integration\.test_faults|^valgrind\.|^fuzz_' -j $(CTEST_JOBS)
	bash scripts/fuzz

# Deliberate breaks of the mod, each rebuilt in a scratch copy and run against
# every test but the valgrind runs; prints every one the tests miss (docs/mutants.md).
MUTANT_JOBS ?= 4
mutants: setup
	python3 scripts/mutants.py -j $(MUTANT_JOBS) $(MUTANTS)

clean:
	rm -rf build dist
