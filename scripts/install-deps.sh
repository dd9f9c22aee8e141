#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Safe to run again: it asks apt only for what is missing, and runs `apt-get update` only then.
set -euo pipefail

packages=(
    g++ cmake ninja-build make pkg-config
    protobuf-compiler libprotobuf-dev
    flatbuffers-compiler libflatbuffers-dev
    android-liblog-dev android-libutils-dev android-libbase-dev
    libgtest-dev libgmock-dev googletest
    libbenchmark-dev
    nlohmann-json3-dev
    valgrind
    clang libclang-rt-14-dev lld
    ccache
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
