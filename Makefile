BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo bench install clean

all: build

deps:
	@bash scripts/install-deps.sh

# WERROR=ON|OFF sets whether compiler warnings fail the build (kept in the
# build folder once set); `make test` turns it on, as CI does.
configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(if $(WERROR),-DNIMBO_WERROR=$(WERROR)) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: WERROR = ON
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

# DESTDIR, when set, is put in front of PREFIX (staged installs).
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

bench:
	@bash scripts/install-deps.sh
	@cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBO_WERROR=OFF >/dev/null
	@cmake --build build-release -j $(JOBS)
	@bash scripts/bench.sh build-release

clean:
	rm -rf $(BUILD) build-release
