# Corvella: make run | make test | make build | make bench
BUILD_DIR ?= build
JOBS ?= 2

.PHONY: all deps build run test test-cpp test-ui test-e2e bench fuzz clean screenshots account-service run-accounts

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -G Ninja -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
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

screenshots: build
	@QTWEBENGINE_DISABLE_SANDBOX=1 CORVELLA_APP=$(CURDIR)/$(BUILD_DIR)/bin/corvella scripts/with-keyring.sh scripts/with-xvfb.sh \
		node tests/e2e/take-screenshots.mjs docs/screenshots

clean:
	rm -rf $(BUILD_DIR) ui/dist
