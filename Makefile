# Corvella: make run | make test | make build | make bench | make package
BUILD_DIR ?= build
JOBS ?= 2

.PHONY: all deps build run test bench fuzz clean screenshots account-service run-accounts model \
	package package-check load

all: build

deps:
	@bash scripts/install-deps.sh

# The build the tests run on: our own code's warnings are errors here.
build: deps
	@cmake -G Ninja -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DCORVELLA_WERROR=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run-app.sh $(BUILD_DIR)/bin/corvella

test: build
	@bash scripts/run-tests.sh $(BUILD_DIR)

# The hosted account service's local stand-in (see README, "Accounts and token balances").
account-service: deps
	@bash scripts/run-account-service.sh

run-accounts: build
	@bash scripts/run-account-service.sh bash scripts/run-app.sh $(BUILD_DIR)/bin/corvella

bench: build
	@bash scripts/run-bench.sh $(BUILD_DIR)

# The Debian package ($(BUILD_DIR)/corvella_<version>_<arch>.deb): only what it holds is
# built, not the tests and benchmarks.
package: deps
	@cmake -G Ninja -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target corvella corvella-cli corvella_icons corvella_package_docs
	@cd $(BUILD_DIR) && cpack -G DEB

# Builds the package, runs lintian, installs it with apt-get, runs both programs from the
# PATH and removes it again. Changes the system (as root): not part of make test.
package-check:
	@bash scripts/check-package.sh $(BUILD_DIR)

# Every fuzz target (clang, libFuzzer, ASan + UBSan) built in build-fuzz and run for
# FUZZ_SECONDS each, one after another (see docs/fuzzing.md); FUZZ_TARGETS picks some.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_TARGETS ?=
FUZZ_ALL := env_parser telemetry_line telemetry_log telemetry_args model_list model_answer window_state url_parser

fuzz:
	@CC=clang CXX=clang++ cmake -G Ninja -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVELLA_FUZZ=ON \
		-DCORVELLA_BUILD_TESTS=OFF -DCORVELLA_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target $(addprefix fuzz_,$(or $(FUZZ_TARGETS),$(FUZZ_ALL)))
	@bash common/fuzz/run-fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

screenshots: build
	@QTWEBENGINE_DISABLE_SANDBOX=1 CORVELLA_APP=$(CURDIR)/$(BUILD_DIR)/bin/corvella scripts/with-keyring.sh scripts/with-xvfb.sh \
		scripts/with-postgres.sh node tests/e2e/take-screenshots.mjs docs/screenshots

# The whole console under load at full length (make test runs a short one): LOAD_SENDS
# sends to all three channels; LOAD_SEED=n replays the random plan of an earlier run.
LOAD_SENDS ?= 200
load: build
	@QTWEBENGINE_DISABLE_SANDBOX=1 CORVELLA_APP=$(CURDIR)/$(BUILD_DIR)/bin/corvella LOAD_SENDS=$(LOAD_SENDS) \
		scripts/with-keyring.sh scripts/with-xvfb.sh node --test tests/e2e/load.test.mjs

# The public English tiny model of whisper.cpp, checked before it is put in place. The
# address is the user's to give (MODEL_URL=...): wherever they take the published file from.
MODEL_URL ?=
MODEL_SHA1 := c78c86eb1a8faa21b369bcd33207cc90d64ae9df
MODEL_DIR := $(or $(CORVELLA_RESOURCE_DIR),resources)
MODEL_FILE := $(MODEL_DIR)/ggml-tiny.en.bin

model:
	@mkdir -p "$(MODEL_DIR)"
	@if [ -f "$(MODEL_FILE)" ] && echo "$(MODEL_SHA1)  $(MODEL_FILE)" | sha1sum -c --status -; then \
		echo "$(MODEL_FILE) is already in place"; exit 0; fi; \
	if [ -z "$(MODEL_URL)" ]; then \
		echo "set MODEL_URL to the address of the published ggml-tiny.en.bin: make model MODEL_URL=..." >&2; exit 2; fi; \
	curl -fL --retry 3 -o "$(MODEL_FILE).part" "$(MODEL_URL)" && \
	if echo "$(MODEL_SHA1)  $(MODEL_FILE).part" | sha1sum -c --status -; then \
		mv "$(MODEL_FILE).part" "$(MODEL_FILE)" && echo "$(MODEL_FILE): verified"; \
	else rm -f "$(MODEL_FILE).part"; echo "the downloaded file is not ggml-tiny.en.bin (SHA-1 differs)" >&2; exit 1; fi

clean:
	rm -rf $(BUILD_DIR) ui/dist
