#!/usr/bin/env bash
# Builds the libraries Debian ships no static target archive for, once per architecture:
# a static libcurl (HTTP and HTTPS only, OpenSSL, c-ares for name lookups) from Debian's own
# source package, and cpp-httplib's single header from its source package.
# The result is kept in the machine-wide cache (scripts/lib/cache.sh), keyed on the source
# packages' versions, the cross compiler, the target libraries it is built against and the
# configure options, so every clone on the machine reuses it. An entry is used only when all its
# files match the list of hashes written last when it was made; anything else is built again.
# Usage: scripts/cross-deps.sh armhf|arm64   -> build-cross/ARCH/deps/{lib,include}
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$1
case "$arch" in
  armhf) triple=arm-linux-gnueabihf; cflags="-O2 -march=armv7-a -mfpu=neon -mfloat-abi=hard -mtune=cortex-a7" ;;
  arm64) triple=aarch64-linux-gnu; cflags="-O2" ;;
  *) echo "usage: $0 armhf|arm64" >&2; exit 2 ;;
esac
. scripts/lib/cache.sh
configure=("--host=$triple" --disable-shared --enable-static --with-openssl --enable-ares
  --without-ca-bundle --without-ca-path --without-libpsl --without-nghttp2 --without-libidn2
  --without-zstd --without-brotli --without-librtmp --without-libssh2 --without-gssapi
  --disable-ldap --disable-ldaps --disable-manual --disable-docs --disable-ftp --disable-file
  --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smtp
  --disable-gopher --disable-rtsp --disable-mqtt --disable-smb --disable-ntlm --disable-unix-sockets
  --disable-alt-svc --disable-hsts --disable-netrc)
curl_ver=$(bash scripts/debsrc.sh --version curl)
httplib_ver=$(bash scripts/debsrc.sh --version cpp-httplib)
key=$(
  {
    echo "curl=$curl_ver httplib=$httplib_ver v3"
    "$triple-gcc" --version | head -n 1
    dpkg-query -W -f='${Package}=${Version}\n' "libssl-dev:$arch" "libc-ares-dev:$arch" "zlib1g-dev:$arch"
    echo "$cflags ${configure[*]}"
  } | sha256sum | cut -c1-16
)
entry=$PLAYNOOK_CACHE/deps/$arch-curl-${curl_ver//[^A-Za-z0-9.+-]/_}-$key
deps=build-cross/$arch/deps
valid() { [ -f "$1/MANIFEST" ] && (cd "$1" && sha256sum --quiet --strict -c MANIFEST >/dev/null 2>&1); }

if [ -f "$deps/.stamp" ] && [ "$(cat "$deps/.stamp")" = "$key" ]; then exit 0; fi
if ! valid "$entry"; then
  [ -e "$entry" ] && echo "cross-deps: $entry is damaged or partial; building it again"
  rm -rf "$entry"
  mkdir -p "$PLAYNOOK_CACHE/deps"
  work=$(mktemp -d "$PLAYNOOK_CACHE/deps/.build-$arch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  src=$PLAYNOOK_CACHE/src
  bash scripts/debsrc.sh "$src" "curl=$curl_ver" "cpp-httplib=$httplib_ver"
  (cd "$work" && dpkg-source --no-check -x "$src/curl_${curl_ver#*:}.dsc" curl >/dev/null &&
    dpkg-source --no-check -x "$src/cpp-httplib_${httplib_ver#*:}.dsc" httplib >/dev/null)
  # Debian's last two patches rename the library for its GnuTLS and NSS flavours.
  (cd "$work/curl" && patch -R -p1 -s <debian/patches/99_nss.patch &&
    patch -R -p1 -s <debian/patches/90_gnutls.patch && autoreconf -fi >/dev/null 2>&1)
  out=$work/out
  mkdir -p "$out/include" "$work/build"
  cp "$work/httplib/httplib.h" "$out/include/"
  (
    cd "$work/build"
    export PKG_CONFIG_LIBDIR=/usr/lib/$triple/pkgconfig:/usr/share/pkgconfig
    CC=$triple-gcc CFLAGS="$cflags" "$work/curl/configure" --prefix="$out" "${configure[@]}" \
      >configure.log 2>&1 || { tail -30 configure.log; exit 1; }
    make -j"$(nproc)" -C lib >make.log 2>&1 || { tail -30 make.log; exit 1; }
    make -C lib install >/dev/null && make -C include install >/dev/null
  )
  # The prefix is written into curl's pkg-config and libtool files: a placeholder in the cache.
  grep -rlF "$out" "$out" | while read -r f; do sed -i "s|$out|@PREFIX@|g" "$f"; done
  (cd "$out" && find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum >"$work/MANIFEST")
  mv "$work/MANIFEST" "$out/MANIFEST"
  mv "$out" "$entry"
fi
rm -rf "$deps"
mkdir -p "$(dirname "$deps")"
cp -a "$entry" "$deps.tmp"
grep -rlF @PREFIX@ "$deps.tmp" | while read -r f; do sed -i "s|@PREFIX@|$PWD/$deps|g" "$f"; done
mv "$deps.tmp" "$deps"
echo "$key" >"$deps/.stamp"
echo "cross-deps: $arch libcurl $curl_ver from $entry"
