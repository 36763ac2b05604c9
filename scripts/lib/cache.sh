# shellcheck shell=bash
# shellcheck disable=SC2034  # read by the scripts that source this
# Sourced by the build scripts: the machine-wide cache outside the clone, shared by every clone on
# this machine. It holds ccache's objects and what is built from Debian's source packages, each
# entry keyed on what went into it.
# PLAYNOOK_CACHE overrides the folder; PLAYNOOK_CCACHE=off builds without ccache.
if [ -z "${PLAYNOOK_CACHE:-}" ]; then
  if [ -w /var/cache ]; then PLAYNOOK_CACHE=/var/cache/playnook; else PLAYNOOK_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/playnook; fi
fi
export PLAYNOOK_CACHE
mkdir -p "$PLAYNOOK_CACHE"
export CCACHE_DIR=$PLAYNOOK_CACHE/ccache
# Paths inside the clone are hashed relative to it, so another clone's objects are hits.
CCACHE_BASEDIR=$(pwd -P)
export CCACHE_BASEDIR
export CCACHE_NOHASHDIR=true
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-10G}
# The CMake options that put ccache in front of the compilers (none when it is off or missing).
# The settings go with the command, so that a build started by hand uses the same cache.
ccache_opts=()
if [ "${PLAYNOOK_CCACHE:-on}" != off ] && command -v ccache >/dev/null; then
  launcher="env;CCACHE_DIR=$CCACHE_DIR;CCACHE_BASEDIR=$CCACHE_BASEDIR;CCACHE_NOHASHDIR=true;CCACHE_MAXSIZE=$CCACHE_MAXSIZE;ccache"
  ccache_opts=("-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher")
else
  ccache_opts=(-UCMAKE_C_COMPILER_LAUNCHER -UCMAKE_CXX_COMPILER_LAUNCHER)
fi
