#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Usage: deps.sh [device] [fuzz] [bench] [web]: with "device" what the handheld builds and their
# emulated tests need, "fuzz" the clang that builds the fuzz targets, "bench" the measuring tools,
# "web" the web servers whose configurations the README gives.
# nginx is in the base set: a test serves an exported store with it.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config nginx libcurl4-openssl-dev libssl-dev nlohmann-json3-dev rapidjson-dev
      libutf8proc-dev libsodium-dev libfreetype-dev fonts-go fonts-wqy-microhei libpng-dev
      libjpeg62-turbo-dev libgif-dev zlib1g-dev libfmt-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
      ca-certificates ccache exfatprogs exfat-fuse clang-format-14 minisign)
has() { case " $* " in *" $want "*) return 0 ;; *) return 1 ;; esac; }
want=fuzz; if has "$@"; then pkgs+=(clang-16 libclang-rt-16-dev); fi
want=web; if has "$@"; then pkgs+=(apache2 lighttpd lighttpd-mod-openssl lighttpd-mod-deflate caddy openssl); fi
want=bench; if has "$@"; then pkgs+=(valgrind time curl openssl qemu-user libglib2.0-dev); fi
want=device
if has "$@"; then
  for a in armhf arm64; do
    dpkg --print-foreign-architectures | grep -qx "$a" || dpkg --add-architecture "$a"
  done
  pkgs+=(g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user-static qemu-system-arm
         dpkg-dev autoconf automake libtool file zip unzip shellcheck socat cpio
         device-tree-compiler jq dosfstools mtools)
  for a in armhf arm64; do
    pkgs+=("libssl-dev:$a" "libc-ares-dev:$a" "zlib1g-dev:$a" "libfreetype-dev:$a" "libpng-dev:$a"
           "libjpeg62-turbo-dev:$a" "libgif-dev:$a" "libutf8proc-dev:$a" "libsodium-dev:$a"
           "libbrotli-dev:$a"
           "libbz2-dev:$a")
  done
  pkgs+=(libgtest-dev:armhf)
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
