#!/usr/bin/env bash
# Builds the libraries Debian ships no static target archive for, once per architecture:
# a static libcurl (HTTP and HTTPS only, OpenSSL, c-ares for name lookups) from Debian's own
# source package, and cpp-httplib's single header from its source package.
# Usage: scripts/cross-deps.sh armhf|arm64   -> build-cross/ARCH/deps/{lib,include}
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$1
case "$arch" in
  armhf) triple=arm-linux-gnueabihf; cflags="-O2 -march=armv7-a -mfpu=neon -mfloat-abi=hard -mtune=cortex-a7" ;;
  arm64) triple=aarch64-linux-gnu; cflags="-O2" ;;
  *) echo "usage: $0 armhf|arm64" >&2; exit 2 ;;
esac
root=$PWD/build-cross
deps=$root/$arch/deps
src=$root/src
stamp=$deps/.stamp
want="curl-7.88.1-10+deb12u15 httplib-0.11.4 v1 $cflags"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then exit 0; fi

# Debian's source packages, fetched once into build-cross/src.
mkdir -p "$src"
if [ ! -d "$src/curl" ] || [ ! -d "$src/httplib" ]; then
  bash scripts/debsrc.sh "$src" curl cpp-httplib
  rm -rf "$src/curl" "$src/httplib"
  (cd "$src" && dpkg-source --no-check -x curl_*.dsc curl >/dev/null \
    && dpkg-source --no-check -x cpp-httplib_*.dsc httplib >/dev/null)
  # Debian's last two patches rename the library for its GnuTLS and NSS flavours.
  (cd "$src/curl" && patch -R -p1 -s < debian/patches/99_nss.patch \
    && patch -R -p1 -s < debian/patches/90_gnutls.patch && autoreconf -fi >/dev/null 2>&1)
fi

rm -rf "$deps" "$root/$arch/curl-build"
mkdir -p "$deps/include" "$root/$arch/curl-build"
cp "$src/httplib/httplib.h" "$deps/include/"
(
  cd "$root/$arch/curl-build"
  export PKG_CONFIG_LIBDIR=/usr/lib/$triple/pkgconfig:/usr/share/pkgconfig
  CC=$triple-gcc CFLAGS="$cflags" "$src/curl/configure" --host=$triple --prefix="$deps" \
    --disable-shared --enable-static --with-openssl --enable-ares \
    --without-ca-bundle --without-ca-path --without-libpsl --without-nghttp2 --without-libidn2 \
    --without-zstd --without-brotli --without-librtmp --without-libssh2 --without-gssapi \
    --disable-ldap --disable-ldaps --disable-manual --disable-docs --disable-ftp --disable-file \
    --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smtp \
    --disable-gopher --disable-rtsp --disable-mqtt --disable-smb --disable-ntlm --disable-unix-sockets \
    --disable-alt-svc --disable-hsts --disable-netrc >configure.log 2>&1 || { tail -30 configure.log; exit 1; }
  make -j"$(nproc)" -C lib >make.log 2>&1 || { tail -30 make.log; exit 1; }
  make -C lib install >/dev/null && make -C include install >/dev/null
)
echo "$want" > "$stamp"
