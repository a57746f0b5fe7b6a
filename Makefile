# Entry points: `make demo`, `make test`; `make build`, `make bench`, `make sanitize`,
# `make test-install`.
PYTHON      ?= /usr/bin/python3
BUILD_DIR   ?= build
ASAN_DIR    ?= build-asan
CMAKE_FLAGS  = -G Ninja -DPython_EXECUTABLE=$(PYTHON)
MODULE_DIR   = $(CURDIR)/$(BUILD_DIR)/python
PYTEST_FLAGS ?= -q

.PHONY: all deps configure build test test-cpp test-python test-slow test-install demo bench sanitize clean

all: build

deps:
	@sh scripts/deps.sh

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR)

test: build
	$(MAKE) --no-print-directory test-cpp
	$(MAKE) --no-print-directory test-python

test-cpp:
	cd $(BUILD_DIR) && ctest --output-on-failure -LE slow

test-python:
	@if [ -d tests/python ] && ls tests/python/test_*.py >/dev/null 2>&1; then \
	  PYTHONPATH=$(MODULE_DIR) $(PYTHON) -m pytest $(PYTEST_FLAGS) tests/python; \
	else echo "no Python tests yet"; fi

# Cases too slow for every run (noise statistics over thousands of lookups).
test-slow: build
	cd $(BUILD_DIR) && ctest --output-on-failure -L slow
	PYTHONPATH=$(MODULE_DIR) $(PYTHON) -m pytest $(PYTEST_FLAGS) -m slow --runslow tests/python

# pip wheel and pip install of a clean clone of the committed tree, then an import from
# another directory: a full build of the module, a few minutes, so not part of `make test`.
test-install: build
	MOLVAR_TEST_INSTALL=1 PYTHONPATH=$(MODULE_DIR) $(PYTHON) -m pytest $(PYTEST_FLAGS) \
	  tests/python/test_package.py -k clean_clone

demo: build
	@scratch=$$(mktemp -d); echo "demo directory: $$scratch"; \
	if [ -f examples/demo.py ] && [ -n "$$(ls $(MODULE_DIR)/_molvar_tfhe*.so 2>/dev/null)" ]; then \
	  cd $$scratch && PYTHONPATH=$(MODULE_DIR) $(PYTHON) $(CURDIR)/examples/demo.py; \
	else cd $$scratch && $(CURDIR)/$(BUILD_DIR)/examples/demo; fi

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; (cd $$(mktemp -d) && $(CURDIR)/$$b) || exit 1; done

sanitize: deps
	cmake -S . -B $(ASAN_DIR) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVAR_SANITIZE=ON
	cmake --build $(ASAN_DIR)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -LE slow
	@if [ -n "$$(ls $(ASAN_DIR)/python/_molvar_tfhe*.so 2>/dev/null)" ]; then \
	  cd $$(mktemp -d) && LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  PYTHONPATH=$(CURDIR)/$(ASAN_DIR)/python $(PYTHON) $(CURDIR)/tests/python/smoke.py; fi

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) build-pip
