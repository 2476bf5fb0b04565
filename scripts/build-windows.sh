#!/usr/bin/env bash
# Cross-builds the Windows program on Debian: store-server.exe (64-bit, statically linked,
# nothing beside it but Windows' own DLLs), the release package store-server-windows-x64.zip
# and, with --tests, the test suite as one program, store_tests.exe.
#   build-windows.sh [--tests] [BUILD_DIR]     (BUILD_DIR: build-windows)
#   build-windows.sh --deps                     only the dependencies
# The dependencies (SQLite, libcurl with Schannel, Botan, cpp-httplib's full header,
# GoogleTest) are built from Debian's own source packages into a cache folder outside the
# clone, one folder per library and version, and reused while the version matches:
#   ${STORE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/store-server-windows}
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

tests=OFF
deps_only=no
if [ "${1:-}" = "--tests" ]; then tests=ON; shift; fi
if [ "${1:-}" = "--deps" ]; then tests=ON; deps_only=yes; shift; fi
build=${1:-build-windows}
case $build in /*) ;; *) build=$root/$build ;; esac

./scripts/install-deps.sh windows

cache=${STORE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/store-server-windows}
jobs=$(nproc)
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
# Bumped when a recipe below changes, so that its cached build is made again.
recipe=1
mkdir -p "$cache"
say() { printf '== %s\n' "$*"; }

# Debian's source packages of the machine's own archive and suite, through apt lists of our
# own: the system's apt setup is left as it is.
apt_dir=$cache/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::archives=$apt_dir/archives" -o APT::Sandbox::User=root)
if [ ! -f "$apt_dir/sources.list" ]; then
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  suite=$(awk '/^Suites:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  keyring=$(awk '/^Signed-By:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  echo "deb-src [signed-by=$keyring] $uri $suite main" > "$apt_dir/sources.list"
fi
if [ -z "$(find "$apt_dir/lists" -name '*Sources*' -mtime -7 2>/dev/null | head -1)" ]; then
  say "reading the index of Debian's source packages"
  apt-get "${apt_options[@]}" update -qq
fi
source_version() {
  apt-cache "${apt_options[@]}" showsrc "$1" | awk '/^Version:/ {print $2; exit}'
}

# Unpacks source package $1 (version $2) into $3 (made afresh).
unpack() {
  local work=$3
  rm -rf "$work"
  mkdir -p "$work"
  (cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq "$1=$2" >/dev/null &&
    dpkg-source -x ./*.dsc src >/dev/null 2>&1)
}

prefixes=()
# Runs the recipe `build_$1` into $cache/$1-<version> unless that folder is already complete.
dependency() {
  local name=$1 version=$2
  local prefix=$cache/$name-$version
  prefixes+=("$prefix")
  if [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$recipe" ]; then
    say "$name $version: cached"
    return
  fi
  say "$name $version: building"
  local started=$SECONDS
  rm -rf "$prefix"
  mkdir -p "$prefix"
  local work=$cache/work/$name
  "build_$name" "$version" "$prefix" "$work"
  rm -rf "$work"
  echo "$recipe" > "$prefix/.complete"
  say "$name $version: built in $((SECONDS - started)) s"
}

# The toolchain file for the dependencies' own CMake builds.
dep_cmake() {
  cmake -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF "$@"
}

build_sqlite() {
  local prefix=$2 work=$3
  unpack sqlite3 "$1" "$work"
  (cd "$work/src" && ./configure -q >/dev/null && make -s sqlite3.c >/dev/null)
  # The options of Debian's own library that change what SQL does, so that both programs
  # answer alike.
  mkdir -p "$prefix/include" "$prefix/lib"
  $cc -O2 -c "$work/src/sqlite3.c" -o "$work/sqlite3.o" -DSQLITE_THREADSAFE=1 \
    -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_ENABLE_MATH_FUNCTIONS -DSQLITE_ENABLE_COLUMN_METADATA \
    -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_SECURE_DELETE \
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_DEFAULT_RECURSIVE_TRIGGERS=1 -DSQLITE_USE_URI=1 \
    -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_SOUNDEX
  $host-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
  cp "$work/src/sqlite3.h" "$work/src/sqlite3ext.h" "$prefix/include/"
}

build_curl() {
  local prefix=$2 work=$3
  unpack curl "$1" "$work"
  dep_cmake -S "$work/src" -B "$work/build" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DZLIB_INCLUDE_DIR=/usr/$host/include -DZLIB_LIBRARY_RELEASE=/usr/$host/lib/libz.a >/dev/null
  cmake --build "$work/build" -j "$jobs" >/dev/null
  cmake --install "$work/build" >/dev/null
}

build_botan() {
  local prefix=$2 work=$3
  unpack botan "$1" "$work"
  (cd "$work/src" && python3 configure.py --os=mingw --cpu=x86_64 --cc=gcc --cc-bin="$cxx" \
    --ar-command=$host-ar --minimized-build \
    --enable-modules=bcrypt,sha2_32,sha2_64,hmac,system_rng,auto_rng,hmac_drbg \
    --disable-shared-library --build-targets=static --without-documentation \
    --prefix="$prefix" >/dev/null && make -s -j "$jobs" >/dev/null && make -s install >/dev/null)
}

build_httplib() {
  local prefix=$2 work=$3
  unpack cpp-httplib "$1" "$work"
  mkdir -p "$prefix/include"
  cp "$work/src/httplib.h" "$prefix/include/"
}

build_googletest() {
  local prefix=$2 work=$3
  dep_cmake -S /usr/src/googletest -B "$work/build" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_GMOCK=ON >/dev/null
  cmake --build "$work/build" -j "$jobs" >/dev/null
  cmake --install "$work/build" >/dev/null
}

build_json() {
  # Debian's CMake package would add /usr/include, and with it glibc's headers: a folder
  # holding only the library's own headers instead.
  mkdir -p "$2/include"
  cp -r /usr/include/nlohmann "$2/include/"
}

build_valijson() {
  # Header-only; copied for the same reason as the JSON library's.
  mkdir -p "$2/include"
  cp -r /usr/include/valijson "$2/include/"
}

started=$SECONDS
dependency sqlite "$(source_version sqlite3)"
dependency curl "$(source_version curl)"
dependency botan "$(source_version botan)"
dependency httplib "$(source_version cpp-httplib)"
dependency json "$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
if [ "$tests" = ON ]; then
  dependency googletest "$(dpkg-query -W -f='${Version}' googletest)"
  dependency valijson "$(dpkg-query -W -f='${Version}' libvalijson-dev)"
fi
say "dependencies ready in $((SECONDS - started)) s"
[ "$deps_only" = yes ] && exit 0

started=$SECONDS
export STORE_WINDOWS_PREFIXES
STORE_WINDOWS_PREFIXES=$(IFS=';'; echo "${prefixes[*]}")
export WINEPREFIX=${STORE_WINEPREFIX:-$cache/wine}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  say "preparing the Wine prefix"
  (unset DISPLAY; WINEDEBUG=-all wineboot --init >/dev/null 2>&1 || true)
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DSTORE_BUILD_TESTS=$tests \
  -DSTORE_WINDOWS_PREFIXES="$STORE_WINDOWS_PREFIXES" >/dev/null
cmake --build "$build" -j "$jobs" --target store-server
say "program built in $((SECONDS - started)) s: $(stat -c %s "$build/store-server.exe") bytes"
# Nothing beside the program but Windows' own DLLs.
foreign=$($host-objdump -p "$build/store-server.exe" | awk '/DLL Name:/ {print $3}' |
  grep -viE '^(advapi32|bcrypt|crypt32|kernel32|msvcrt|shell32|ws2_32|secur32|user32|psapi)\.dll$' || true)
if [ -n "$foreign" ]; then
  echo "store-server.exe needs DLLs that Windows does not bring: $foreign" >&2
  exit 1
fi

# The release package.
package=$build/package/store-server
rm -rf "$build/package"
mkdir -p "$package"
cp "$build/store-server.exe" "$package/"
cp -r migrations "$package/"
cp packaging/windows/example.env "$package/example.env"
cp packaging/windows/INSTALL.txt "$package/INSTALL.txt"
# Text files with Windows line ends, so that Notepad shows them as written.
sed -i 's/$/\r/' "$package/example.env" "$package/INSTALL.txt"
rm -f "$build/store-server-windows-x64.zip"
(cd "$build/package" && zip -qr ../store-server-windows-x64.zip store-server)
say "package: $build/store-server-windows-x64.zip"

if [ "$tests" = ON ]; then
  started=$SECONDS
  cmake --build "$build" -j "$jobs"
  say "tests built in $((SECONDS - started)) s"
fi
