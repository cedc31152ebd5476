# make run   : install what is missing, build, start the app
# make test  : install what is missing, build, run every test
.PHONY: all deps build native web test bench run clean

BUILD_DIR ?= build
JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/install-deps

# The web bundle is rebuilt only when one of its inputs is newer than the
# stamp left by the last successful bundle. Folders are inputs too, so a
# removed or renamed file counts as a change. The stamp lives beside the
# installed packages: a fresh `npm ci` also forces a new bundle.
WEB_STAMP := web/node_modules/.dist-stamp
WEB_INPUTS := $(shell find web/src web/public 2>/dev/null | grep -v '[[:space:]]') \
  $(wildcard web/index.html web/package.json web/package-lock.json web/vite.config.* \
    web/vite.preview.config.ts web/tools/uiKit/build.ts web/tsconfig*.json web/tailwind.config.* web/postcss.config.*)

# Without a bundle on disk the stamp proves nothing.
ifeq ($(wildcard web/dist/index.html),)
.PHONY: $(WEB_STAMP)
endif

$(WEB_STAMP): $(WEB_INPUTS) | deps
	@echo "web: bundling"
	@cd web && npm run --silent build
	@touch $@

web: $(if $(wildcard web/package.json),$(WEB_STAMP)) | deps

# CMake is configured once; afterwards ninja re-runs it by itself whenever a
# CMakeLists.txt changes, so a no-op build costs only ninja's own check.
$(BUILD_DIR)/build.ninja:
	@cmake -S . -B $(BUILD_DIR) -G Ninja >/dev/null

native: web $(BUILD_DIR)/build.ninja | deps
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build: web native

test: build
	@scripts/run-tests

bench: web $(BUILD_DIR)/build.ninja | deps
	@grep -q '^QV_BENCH:BOOL=ON' $(BUILD_DIR)/CMakeCache.txt || cmake -S . -B $(BUILD_DIR) -DQV_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	@scripts/run-bench

# One short line while building; the build's own output is kept in a log and
# shown only when it fails.
run:
	@echo "quorvik: building (the first build takes a few minutes)..."
	@mkdir -p $(BUILD_DIR)
	@$(MAKE) --no-print-directory build >$(BUILD_DIR)/make-run.log 2>&1 || \
	  { tail -n 40 $(BUILD_DIR)/make-run.log; echo "quorvik: build failed; full log in $(BUILD_DIR)/make-run.log"; exit 1; }
	@$(BUILD_DIR)/quorvik

clean:
	rm -rf $(BUILD_DIR)
