# make run   : install what is missing, build, start the app
# make test  : install what is missing, build, run every test
.PHONY: all deps build native web test bench run clean

BUILD_DIR ?= build
JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/install-deps

native: deps web
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

web: deps
	@if [ -f web/package.json ]; then cd web && npm run --silent build; fi

build: web native

test: build
	@scripts/run-tests

bench: deps web
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DQV_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@scripts/run-bench

run: build
	@$(BUILD_DIR)/quorvik

clean:
	rm -rf $(BUILD_DIR)
