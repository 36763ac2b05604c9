# shellcheck shell=bash
# shellcheck disable=SC2034  # read by the scripts that source this
# Sourced by the emulated-board scripts: Debian's 32-bit ARM kernel and busybox, fetched and
# unpacked once into the machine-wide cache (a folder named after the package's version, moved
# into place only once whole). Sets kdir, kver, kmods (the kernel's modules) and bdir (busybox).
. scripts/lib/cache.sh
board_cache=$PLAYNOOK_CACHE/board
mkdir -p "$board_cache"
kpkg=$(apt-cache depends linux-image-armmp:armhf 2>/dev/null | sed -n 's/.*Depends: \(linux-image-[^:]*\).*/\1/p' | head -n 1)
if [ -z "$kpkg" ]; then apt-get update -qq; kpkg=$(apt-cache depends linux-image-armmp:armhf | sed -n 's/.*Depends: \(linux-image-[^:]*\).*/\1/p' | head -n 1); fi
bpkg=busybox-static_$(apt-cache policy busybox-static:armhf | sed -n 's/^ *Candidate: //p')
kdir=$board_cache/${kpkg}_$(apt-cache policy "$kpkg:armhf" | sed -n 's/^ *Candidate: //p')
bdir=$board_cache/$bpkg
if [ ! -d "$kdir/boot" ] || [ ! -d "$bdir/bin" ]; then
  board_tmp=$(mktemp -d "$board_cache/.fetch.XXXXXX")
  (cd "$board_tmp" && apt-get download "$kpkg:armhf" busybox-static:armhf 2>&1) | grep -v '^W: Download is performed unsandboxed' || true
  rm -rf "$kdir" "$bdir"
  dpkg-deb -x "$board_tmp/$kpkg"_*.deb "$board_tmp/kernel"
  dpkg-deb -x "$board_tmp"/busybox-static_*.deb "$board_tmp/busybox"
  mv "$board_tmp/kernel" "$kdir"
  mv "$board_tmp/busybox" "$bdir"
  rm -rf "$board_tmp"
fi
kver=${kpkg#linux-image-}
kmods=$kdir/lib/modules/$kver/kernel

board_modules() {  # board_modules ROOT MODULE...: the modules into ROOT/modules, in load order
  local root=$1 m f
  shift
  mkdir -p "$root/modules"
  for m in "$@"; do
    f=$(find "$kmods" -name "$m.ko" | head -n 1)
    [ -n "$f" ] || { echo "board: module $m not found" >&2; return 1; }
    cp "$f" "$root/modules/"
    echo "$m" >>"$root/modules/order"
  done
}
