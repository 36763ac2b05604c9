#!/usr/bin/env bash
# Builds the handheld release into dist/: static, stripped executables for 32-bit (armhf) and
# 64-bit (arm64) ARM, a static store server for ARM, and an app bundle for each firmware.
# Usage: scripts/release.sh [--store DIR]   with --store, the two executables are also published
# as an update of PlayNook itself in the store folder DIR (DIR/app/VERSION/TARGET/playnook).
set -euo pipefail
store=
if [ "${1:-}" = --store ]; then
  [ -d "${2:-}" ] || { echo "release: --store needs a store folder" >&2; exit 2; }
  store=$(cd "$2" && pwd)
fi
cd "$(dirname "$0")/.."
bash scripts/deps.sh device
bash scripts/cross-build.sh armhf playnook playnook-store
bash scripts/cross-build.sh arm64 playnook
# The icon is drawn by the host build's store tool.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target playnook-store >/dev/null

version=$(sed -n 's/^set(PLAYNOOK_VERSION "\([^"]*\)".*/\1/p' src/CMakeLists.txt)
mkdir -p dist
arm-linux-gnueabihf-strip -o dist/playnook-armhf build-cross/armhf/build/src/playnook
arm-linux-gnueabihf-strip -o dist/playnook-store-armhf build-cross/armhf/build/tools/store/playnook-store
aarch64-linux-gnu-strip -o dist/playnook-arm64 build-cross/arm64/build/src/playnook

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
build/tools/store/playnook-store icon "$stage/icon.png"
# The fallback face for Chinese, Japanese and Korean goes beside the executables, with its
# licence.
font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
cp /usr/share/doc/fonts-wqy-microhei/copyright "$stage/wqy-microhei.copyright"

# Same commit, same bytes: fixed times, modes and order.
export TZ=UTC
stamp=$(git log -1 --format=%cd --date=format:%Y%m%d%H%M.%S 2>/dev/null || echo 202601010000.00)
pack() {  # pack ZIP DIR: zips DIR's contents, entries in byte order
  local out=$PWD/$1
  rm -f "$out"
  (cd "$2" && find . -exec touch -h -t "$stamp" {} + &&
    find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | zip -q -X -@ "$out")
}

onion=$stage/onion/App/PlayNook
mkdir -p "$onion"
install -m 0755 packaging/onion/launch.sh dist/playnook-armhf "$onion/"
mv "$onion/playnook-armhf" "$onion/playnook"
install -m 0644 packaging/onion/config.json packaging/onion/playnook.json packaging/common/selfupdate.sh "$stage/icon.png" \
  "$font" "$stage/wqy-microhei.copyright" "$onion/"
chmod 0755 "$stage/onion" "$stage/onion/App" "$onion"
pack "dist/PlayNook-onion-$version.zip" "$stage/onion"

muos=$stage/muos/PlayNook
mkdir -p "$muos/glyph"
install -m 0755 packaging/muos/mux_launch.sh dist/playnook-armhf dist/playnook-arm64 "$muos/"
install -m 0644 packaging/muos/playnook.json packaging/common/selfupdate.sh "$font" \
  "$stage/wqy-microhei.copyright" "$muos/"
# muOS takes an application's icon from its glyph/ folder, named as mux_launch.sh's ICON line.
install -m 0644 "$stage/icon.png" "$muos/glyph/playnook.png"
chmod 0755 "$stage/muos" "$muos" "$muos/glyph"
pack "dist/PlayNook-muos-$version.muxapp" "$stage/muos"

# Knulli and its EmulationStation family: unpacked at the data root (/userdata, /storage), the
# launch script lists in roms/ports, its icon where the ports list's gamelist.xml names it, and
# the entry to give it a description.
knulli=$stage/knulli/roms/ports
mkdir -p "$knulli/PlayNook" "$knulli/images"
install -m 0755 packaging/knulli/PlayNook.sh "$knulli/"
install -m 0755 dist/playnook-armhf dist/playnook-arm64 "$knulli/PlayNook/"
install -m 0644 packaging/knulli/playnook.json packaging/knulli/gamelist-entry.xml packaging/common/selfupdate.sh \
  "$font" "$stage/wqy-microhei.copyright" "$knulli/PlayNook/"
install -m 0644 "$stage/icon.png" "$knulli/images/PlayNook.png"
chmod 0755 "$stage/knulli" "$stage/knulli/roms" "$knulli" "$knulli/PlayNook" "$knulli/images"
pack "dist/PlayNook-knulli-$version.zip" "$stage/knulli"

# NextUI and MinUI: a pak in the Brick's and Smart Pro's Tools folder (64-bit), described by its
# pak.json as the Pak Store lists paks, its icon in the folder's .media.
nextui=$stage/nextui/Tools/tg5040
mkdir -p "$nextui/PlayNook.pak" "$nextui/.media"
install -m 0755 packaging/nextui/launch.sh "$nextui/PlayNook.pak/"
install -m 0755 dist/playnook-arm64 "$nextui/PlayNook.pak/playnook"
sed "s/@VERSION@/$version/g" packaging/nextui/pak.json >"$nextui/PlayNook.pak/pak.json"
install -m 0644 packaging/nextui/playnook.json packaging/common/selfupdate.sh "$font" \
  "$stage/wqy-microhei.copyright" "$nextui/PlayNook.pak/"
chmod 0644 "$nextui/PlayNook.pak/pak.json"
install -m 0644 "$stage/icon.png" "$nextui/.media/PlayNook.png"
chmod 0755 "$stage/nextui" "$stage/nextui/Tools" "$nextui" "$nextui/PlayNook.pak" "$nextui/.media"
pack "dist/PlayNook-nextui-$version.zip" "$stage/nextui"

# spruceOS: Onion's App folder, with both executables for its 32-bit and 64-bit devices.
spruce=$stage/spruce/App/PlayNook
mkdir -p "$spruce"
install -m 0755 packaging/spruce/launch.sh dist/playnook-armhf dist/playnook-arm64 "$spruce/"
install -m 0644 packaging/spruce/config.json packaging/spruce/playnook.json packaging/common/selfupdate.sh \
  "$stage/icon.png" "$font" "$stage/wqy-microhei.copyright" "$spruce/"
chmod 0755 "$stage/spruce" "$stage/spruce/App" "$spruce"
pack "dist/PlayNook-spruce-$version.zip" "$stage/spruce"

ls -l dist
if [ -n "$store" ]; then
  for t in armhf:linux-arm arm64:linux-arm64; do
    mkdir -p "$store/app/$version/${t#*:}"
    cp "dist/playnook-${t%%:*}" "$store/app/$version/${t#*:}/playnook"
  done
  [ -f "$store/app/$version/changelog.txt" ] || printf 'PlayNook %s\n' "$version" >"$store/app/$version/changelog.txt"
  echo "published PlayNook $version in $store/app: sign it with playnook-store index $store --key KEY"
fi
