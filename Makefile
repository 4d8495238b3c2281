# Entry points of the project.  `make demo` and `make test` are the quick
# start; the rest are for developers.  CMake presets do the building.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEBIAN_PACKAGES := cmake make g++ g++-multilib googletest pari-gp clang libclang-rt-14-dev \
                   libbenchmark-dev libprimesieve-dev gnuplot-nox
# The local Slurm cluster of the cluster driver's test; installed without
# their recommended packages (no database, no mail).
SLURM_PACKAGES := slurmctld slurmd slurm-client munge
FUZZ_SECONDS ?= 60

.PHONY: all demo test deps build build-x86-64 build-x86 build-sanitize build-tsan test-x86-64 \
        test-x86 test-sanitize test-tsan fuzz fuzz-smoke bench bench-x86 install format clean

all: build-x86-64

# Installs the Debian packages the build and the tests need when some are
# missing (as root), or names the command to run.
deps:
	@missing=""; for p in $(DEBIAN_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	missing_slurm=""; for p in $(SLURM_PACKAGES); do \
	    dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q "install ok installed" || missing_slurm="$$missing_slurm $$p"; \
	done; \
	if [ -n "$$missing$$missing_slurm" ]; then \
	    if [ "$$(id -u)" = 0 ]; then \
	        echo "Installing:$$missing$$missing_slurm"; \
	        (apt-get update -qq || true) || exit 1; \
	        if [ -n "$$missing" ]; then \
	            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	        fi; \
	        if [ -n "$$missing_slurm" ]; then \
	            DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing_slurm >/dev/null || exit 1; \
	        fi; \
	    else \
	        echo "Missing Debian packages. Run:"; \
	        if [ -n "$$missing" ]; then echo "  sudo apt-get install -y$$missing"; fi; \
	        if [ -n "$$missing_slurm" ]; then echo "  sudo apt-get install -y --no-install-recommends$$missing_slurm"; fi; \
	        exit 1; \
	    fi; \
	fi

build-x86-64:
	cmake --preset x86-64 >/dev/null
	cmake --build --preset x86-64 -j $(JOBS)

build-x86:
	cmake --preset x86 >/dev/null
	cmake --build --preset x86 -j $(JOBS)

build-sanitize:
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize -j $(JOBS)

build-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)

build: build-x86-64 build-x86

test-x86-64: build-x86-64
	ctest --preset x86-64 -j $(JOBS)

test-x86: build-x86
	ctest --preset x86 -j $(JOBS)

test-sanitize: build-sanitize
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset sanitize -j $(JOBS)

# Every test with the program and the tests built with ThreadSanitizer: the
# runs of several sieve threads must give no report (the test preset makes
# a report end the program with status 66).  Not part of `make test`.
test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS)

# Every test of both programs, the sanitizer build, and the fuzz smoke runs.
test: deps
	$(MAKE) --no-print-directory test-x86-64
	$(MAKE) --no-print-directory test-x86
	$(MAKE) --no-print-directory test-sanitize
	$(MAKE) --no-print-directory fuzz-smoke
	@echo "All tests of both builds passed."

# A new base-2 sieve built from nothing, then continued from its output sieve.
demo: build-x86-64
	@bash tools/demo.sh build/x86-64/kelvadra

fuzz-smoke:
	@if [ -d tests/fuzz ]; then bash tools/fuzz.sh smoke; fi

fuzz: deps
	bash tools/fuzz.sh run $(FUZZ_SECONDS)

bench: deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j $(JOBS)
	bash bench/run.sh build/bench-x86-64 x86-64

bench-x86: deps
	cmake --preset bench-x86 >/dev/null
	cmake --build --preset bench-x86 -j $(JOBS)
	bash bench/run.sh build/bench-x86 x86

install: build-x86-64
	cmake --install build/x86-64

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
