#!/usr/bin/env bash
# The Debian package as a user gets it. Built by scripts/package when the build
# folder is the checkout's build/ (as in CI), else by cpack from the build folder.
# Checked: its name, control data and dependencies; that every file lies under
# /usr and belongs to root; the desktop entry and the icon sizes. Then its files
# are unpacked into a temporary root and run from there: both tools, the course
# server, and the program on a virtual screen with the README's profile pointing
# at that server. The program must show its window, map both modules and its
# libraries from the unpacked root (nothing from the build folder), and ask the
# server for its configuration through the network module.
#   package-test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$(cd "$1" && pwd -P)
build=$(cd "$2" && pwd -P)
version=$3
source "$src/tests/support/desktop.sh"

work=$(mktemp -d)
screen_pid="" server_pid="" program_pid=""
cleanup() {
  for pid in $program_pid $server_pid $screen_pid; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# --- the package ---
if [ -d "$src/build" ] && [ "$(cd "$src/build" && pwd -P)" = "$build" ]; then
  "$src/scripts/package" >"$work/package.log" 2>&1 || { cat "$work/package.log" >&2; fail "scripts/package failed"; }
  debs=("$build"/package/*.deb)
else
  cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "cpack failed"; }
  debs=("$work"/out/*.deb)
fi
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
[[ $(basename "$deb") =~ ^utoencrypt_${version//./\\.}_[a-z0-9]+\.deb$ ]] || fail "package name $(basename "$deb")"

dpkg-deb -I "$deb" >"$work/info" || fail "dpkg-deb -I cannot read the package"
[ "$(dpkg-deb -f "$deb" Package)" = utoencrypt ] || fail "package name field"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version field"
depends=$(dpkg-deb -f "$deb" Depends)
# The run-time libraries of each part, by Debian package name without its soname number.
for lib in libqt5core5a libqt5gui5 libqt5widgets5 libqt5network5 libqt5keychain libjsoncpp libcurl \
  libssl libsqlite3 libavformat libcpp-httplib; do
  grep -Eq "(^|, )${lib}[0-9a-z.-]*( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

dpkg-deb -c "$deb" >"$work/contents"
awk '$2 != "root/root"' "$work/contents" | grep . && fail "files not owned by root"
awk '{ print $6 }' "$work/contents" | grep -v '^\./usr/' && fail "files outside /usr"
for file in bin/UTOEncrypt bin/utovault bin/utoserver bin/utopublish lib/utoencrypt/libVaultLib56.so \
  lib/utoencrypt/libPhotoPane56.so lib/utoencrypt/modules/libNetWork.so lib/utoencrypt/modules/libUpLoad.so \
  share/utoencrypt/themes/utoencrypt100.css share/utoencrypt/themes/utoencrypt200.css \
  share/applications/utoencrypt.desktop share/doc/utoencrypt/README.md \
  share/utoencrypt/site/index.html share/utoencrypt/site/sw.js share/utoencrypt/site/help/tutorial.html; do
  grep -q " \./usr/$file\$" "$work/contents" || fail "the package lacks /usr/$file"
done

# --- unpacked into a temporary root ---
root=$work/root
dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/utoencrypt.desktop
desktop-file-validate "$desktop" || fail "desktop entry does not validate"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[[ ";$(entry Categories)" == *";AudioVideo;"* ]] || fail "desktop entry is not under AudioVideo"
[ -x "$root/usr/bin/$(entry Exec)" ] || fail "desktop entry runs $(entry Exec), which is not installed"
icon=$(entry Icon)
for size in 16 22 24 32 48 64 128 256 512; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ "$(identify -format '%m %wx%h' "$png" 2>/dev/null)" = "PNG ${size}x${size}" ] || fail "icon $png"
done

# Every program and library finds what it links to from the root or the system,
# never from the build folder.
while IFS= read -r -d '' elf; do
  head -c 4 "$elf" | grep -q 'ELF' || continue
  runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p;s/.*(RPATH).*\[\(.*\)\]/\1/p')
  for dir in ${runpath//:/ }; do
    [[ $dir == '$ORIGIN'* ]] || fail "$elf looks for libraries in $dir"
  done
  ldd "$elf" >"$work/ldd" 2>&1 || true
  grep -q "not found" "$work/ldd" && { cat "$work/ldd" >&2; fail "$elf misses libraries"; }
  grep -qF "$build" "$work/ldd" && { cat "$work/ldd" >&2; fail "$elf loads from the build folder"; }
done < <(find "$root/usr/bin" "$root/usr/lib" -type f -print0)

# --- the installed tools ---
bin=$root/usr/bin
[ "$("$bin/utoserver" --version)" = "utoserver $version" ] || fail "utoserver --version"
head -c 300000 /dev/urandom >"$work/clip.mp4"
(umask 077; openssl rand -hex 32 >"$work/clip.key")
"$bin/utovault" encrypt --in "$work/clip.mp4" --out "$work/clip.uto6" --key-file "$work/clip.key"
"$bin/utovault" decrypt --key-file "$work/clip.key" "$work/clip.uto6" "$work/clip-copy.mp4"
cmp -s "$work/clip.mp4" "$work/clip-copy.mp4" || fail "utovault round trip differs"

# --- the installed server and program ---
private_home "$work/home"
"$bin/utoserver" serve --db "$work/server.sqlite" --storage "$work/storage" --listen 127.0.0.1:0 \
  --verbose >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
wait_until 30 grep -q "listening on" "$work/server.out" || { cat "$work/server.err" >&2; fail "server did not start"; }
address=$(sed -n 's/.*listening on http:\/\/\([0-9.]*:[0-9]*\).*/\1/p' "$work/server.out")
# The installed server finds its web pages under share/ beside its bin folder.
for page in / /js/main.js /help/tutorial.html /help/add-video.png; do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://$address$page")" = 200 ] ||
    fail "the installed server does not serve $page"
done

# The profile beside the program: the README's example, pointed at this server.
readme=$root/usr/share/doc/utoencrypt/README.md
# The installed README's links and pictures lead to installed files.
grep -o '](\([^)#]*\))' "$readme" | sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z]*://' | while read -r link; do
  [ -e "$(dirname "$readme")/$link" ] || fail "the installed README links to $link, which is not installed"
done
awk '/^```xml$/ { inside = 1; next } /^```$/ { inside = 0 } inside' "$readme" |
  sed "s|https://courses.example.com|http://$address|g" >"$bin/encrypt_omra.xml"
grep -q "http://$address" "$bin/encrypt_omra.xml" || fail "the README's profile names no address to replace"
title=$(sed -n 's:.*<app_chinese_name>\(.*\)</app_chinese_name>.*:\1:p' "$bin/encrypt_omra.xml")

start_screen "$work"
unset QT_QPA_PLATFORM
"$bin/UTOEncrypt" >"$work/program.out" 2>"$work/program.err" &
program_pid=$!
modules=$root/usr/lib/utoencrypt/modules
up() {
  kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.err" >&2; fail "the program ended"; }
  mapped "$program_pid" "$modules/libNetWork.so" && mapped "$program_pid" "$modules/libUpLoad.so" &&
    mapped "$program_pid" "$root/usr/lib/utoencrypt/libVaultLib56.so" &&
    grep -q " POST /api/configs 200$" "$work/server.err" &&
    top_window "$(entry StartupWMClass)" "$title"
}
wait_until 120 up || {
  cat "$work/program.err" >&2
  fail "no window \"$title\" with both modules and a configuration request (windows: $(window_titles))"
}
awk '{ print $6 }' "/proc/$program_pid/maps" | grep -F "$build/" && fail "the program maps files of the build folder"
# A message box would be an error: a module that did not load, a server not reached.
for box in 提示 错误; do
  top_window "$(entry StartupWMClass)" "$box" && fail "a \"$box\" box came up: $(cat "$work/program.err")"
done
echo "package-test: $(basename "$deb") ($(stat -c %s "$deb") bytes) installs and runs"
