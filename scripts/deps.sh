#!/usr/bin/env bash
# Installs the Debian packages Qelvo needs to build and test; quiet when all is there.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
      qt6-base-dev libgl-dev libsecret-1-dev libgtest-dev libbenchmark-dev
      ngircd inspircd anope znc openssl libssl-dev gnome-keyring dbus dbus-x11 xvfb xauth python3 python3-xlib
      desktop-file-utils appstream)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
