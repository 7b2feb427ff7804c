#!/usr/bin/env bash
# Installs what Tessivar needs from Debian's archive. Idempotent: when every package is present it
# only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  dpkg-dev lintian desktop-file-utils appstream librsvg2-bin
  libgtest-dev googletest
  nlohmann-json3-dev libcli11-dev
  ntfs-3g ntfs-3g-dev fuse3 attr libblkid-dev mount
  libssl-dev libcurl4-openssl-dev libglib2.0-dev
  hyperfine sleuthkit python3-libfsntfs
  libewf-dev libdeflate-dev libvhdi-dev libvmdk-dev libqcow-dev ewf-tools qemu-utils fdisk
  libvshadow-dev libbfio-dev libvshadow-utils
  libyara-dev yara python3-jsonschema python3-yaml
  clang libclang-rt-14-dev
  libwxgtk3.2-dev xvfb xauth fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root (sudo) to install them" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: installed ${missing[*]}"
