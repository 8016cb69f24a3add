#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build dependencies is missing.
# Sourced by the other scripts; safe to run again.
set -euo pipefail

# What the program needs to build and run (CBF digests, HDF5 stacks with
# their compression plugins, JSON results, the report's charting library,
# Stream V2 frames over ZeroMQ in CBOR with LZ4 and bitshuffle compression).
tavrik_build_packages=(cmake g++ make pkg-config libjpeg-dev libmd-dev nlohmann-json3-dev
  libhdf5-dev bitshuffle hdf5-filter-plugin libjs-chart.js zlib1g-dev libbz2-dev
  libzmq3-dev cppzmq-dev libcbor-dev liblz4-dev libcpp-httplib-dev libdeflate-dev)
# What the test suite adds: the test libraries, an independent CBF decoder,
# a headless browser for the report and a one-node Slurm for the cluster runs.
tavrik_test_packages=(libgtest-dev libbenchmark-dev libcbf-dev chromium slurm-wlm munge libssl-dev)
tavrik_packages=("${tavrik_build_packages[@]}" "${tavrik_test_packages[@]}")

tavrik_install_missing() {
  local missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "These packages are missing: ${missing[*]}" >&2
      echo "Installing them needs root: run 'apt-get install ${missing[*]}' as root, or install sudo." >&2
      return 1
    fi
    sudo="sudo"
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  tavrik_install_missing "${tavrik_packages[@]}"
fi
