#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build dependencies is missing.
# Sourced by the other scripts; safe to run again.
set -euo pipefail

tavrik_packages=(cmake g++ make libjpeg-dev libgtest-dev libbenchmark-dev)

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
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  tavrik_install_missing "${tavrik_packages[@]}"
fi
