#!/usr/bin/env bash
# Runs the README's shell blocks (```sh) in order, as a user would type them, in
# an empty folder with the built tools on PATH, so that what the README shows
# keeps working. A block right after a comment starting "<!-- not run by
# tests/readme" is run elsewhere (the comment says where). Two changes only:
# "utoserver serve" runs in the background, on a port it picks (127.0.0.1:0)
# instead of the README's, and utopublish is pointed at that port; the files a
# user brings (lecture.mp4, the folder of videos lectures, the storage secret
# oss-secret) are made first. Then it checks what the blocks claim to have
# done, that the settings the README names are the ones the upload module reads,
# and that its links lead to files.
#   readme-test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
src=$(cd "$1" && pwd -P)
bin=$(cd "$2" && pwd -P)
source "$src/tests/support/desktop.sh"
readme=$src/README.md

work=$(mktemp -d)
cleanup() {
  # A block started the server, so it is no child of this shell to wait for:
  # the test ends once the server is gone.
  if [ -s "$work/serve.pid" ]; then
    local pid
    pid=$(cat "$work/serve.pid")
    kill "$pid" 2>/dev/null && wait_until 30 gone "$pid"
  fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
gone() { ! kill -0 "$1" 2>/dev/null; }
trap cleanup EXIT
private_home "$work/home"
export PATH="$bin:$PATH"
cd "$HOME"
head -c 1500000 /dev/urandom >lecture.mp4
mkdir -p lectures/week-1
for name in 01-welcome 02-setup; do
  ffmpeg -loglevel error -f lavfi -i testsrc=duration=2:size=320x240:rate=25 -c:v mpeg4 "lectures/week-1/$name.mp4"
done
(umask 077; echo "storage-secret-$RANDOM" >oss-secret)

# The blocks, each headed by its line number; skipped ones left out.
awk -v out="$work/blocks.sh" '
  /^<!-- not run by tests\/readme/ { skip = 1; next }
  /^```sh$/ { inside = 1; if (!skip) printf "\n# --- README.md line %d\n", NR >> out; next }
  /^```/ { if (inside) skip = 0; inside = 0; next }
  inside && !skip { print >> out }
  !inside && NF { skip = skip && /^<!--/ }
' "$readme"
[ -s "$work/blocks.sh" ] || fail "no shell blocks in the README"
grep -q '^utoserver serve ' "$work/blocks.sh" || fail "the README starts no server"

# serve in the background, on a free port, until the test ends.
serve_in_background() {
  local args=() arg
  for arg in "$@"; do args+=("${arg/#127.0.0.1:17680/127.0.0.1:0}"); done
  utoserver serve "${args[@]}" >"$work/serve.out" 2>"$work/serve.err" &
  echo $! >"$work/serve.pid"
  wait_until 30 grep -q "listening on" "$work/serve.out" || { cat "$work/serve.err" >&2; fail "server did not start"; }
}
# utopublish, to the server serve_in_background started.
publish_to_test_server() {
  local args=() arg address
  address=$(sed -n 's/.*listening on \(http:\/\/[0-9.]*:[0-9]*\).*/\1/p' "$work/serve.out")
  for arg in "$@"; do args+=("${arg/#http:\/\/127.0.0.1:17680/$address}"); done
  utopublish "${args[@]}"
}
export -f serve_in_background publish_to_test_server wait_until fail
export work
sed -i -e 's/^utoserver serve /serve_in_background /' -e 's/^utopublish /publish_to_test_server /' "$work/blocks.sh"
bash -euo pipefail "$work/blocks.sh" >"$work/blocks.out" 2>&1 ||
  { cat "$work/blocks.out" >&2; fail "a README block failed (output above; blocks in $work/blocks.sh)"; }

# What the blocks claim to have done.
grep -q "^usage:" "$work/blocks.out" || fail "utoserver --help printed no usage"
grep -q "^2 published, 0 already there, 0 failed$" "$work/blocks.out" || fail "utopublish did not publish the folder"
grep -q '"event":"done","exit_code":0,"failed":0,"published":0,"skipped":2}$' "$work/blocks.out" ||
  fail "utopublish run again did not find both files published"
address=$(sed -n 's/.*listening on http:\/\/\([0-9.]*:[0-9]*\).*/\1/p' "$work/serve.out")
# sign_in NAME PASSWORD_FILE: the sign-in reply without blanks.
sign_in() {
  local digest
  digest=$(head -n 1 "$2" | tr -d '\n' | md5sum | cut -d' ' -f1)
  curl -sS --max-time 30 -H 'Content-Type: application/json' \
    -d "{\"account\":\"$1\",\"password\":\"$digest\"}" "http://$address/api/login" | tr -d ' \n'
}
reply=$(sign_in teacher teacher.pw)
[[ $reply == *'"token":"'?* ]] || fail "teacher cannot sign in with the changed password: $reply"
[[ $reply == *'"flow_allspace":21474836480'* ]] || fail "teacher's quota: $reply"
reply=$(sign_in studio studio.pw)
[[ $reply == *'"upload_type":2'* && $reply == *'"ali_bucket":"course-videos"'* ]] ||
  fail "studio is no object-storage account: $reply"
[[ $reply == *"\"ali_accesskeysecret\":\"$(cat oss-secret)\""* ]] || fail "studio's storage secret"

# Settings the README names are settings the upload module reads, with the values it knows.
awk '/^```ini$/ { inside = 1; next } /^```$/ { inside = 0 } inside && /=/' "$readme" >"$work/settings"
[ -s "$work/settings" ] || fail "no settings in the README"
while IFS='=' read -r key value; do
  grep -rqF "\"$key\"" "$src/modules/UpLoad" --include='*.cpp' || fail "the upload module reads no setting $key"
done <"$work/settings"
for dialect in $(grep -o 'oss_dialect=[a-z0-9]*' "$readme" | cut -d= -f2 | sort -u); do
  grep -qF "\"$dialect\"" "$src/modules/UpLoad/uploadmodule.cpp" || fail "the upload module knows no dialect $dialect"
done

# Links to files of the repository.
grep -o '](\([^)#]*\))' "$readme" | sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z]*://' | while read -r link; do
  [ -e "$src/$link" ] || fail "the README links to $link, which is not there"
done
# The help page 使用教程 tells the walkthrough "第一个视频" as it stands: every
# name of the program the walkthrough gives is on the page, and every name
# the page quotes (“…”) is one the walkthrough gives.
/usr/bin/python3 - "$readme" "$src/server/site/help/tutorial.html" <<'PY' || fail "the help page 使用教程 and the README's walkthrough differ"
import html, re, sys
readme, page = (open(path, encoding="utf-8").read() for path in sys.argv[1:3])
walkthrough = re.sub(r"\s+", " ", readme.split("## 第一个视频")[1].split("\n## ")[0])
text = re.sub(r"\s+", " ", html.unescape(re.sub(r"<[^>]+>", "", page)))
names = set(re.findall(r"[\u4e00-\u9fff][\u4e00-\u9fff，？！：、]*", walkthrough))
missing = sorted(name for name in names if name not in text)
stale = sorted(name for name in set(re.findall(r"“([^”]+)”", text)) if name not in walkthrough)
for name in missing:
    print(f"readme-test: the help page lacks {name}", file=sys.stderr)
for name in stale:
    print(f"readme-test: the help page names {name}, which the README's walkthrough does not", file=sys.stderr)
sys.exit(1 if missing or stale else 0)
PY
echo "readme-test: $(grep -c '^# --- README.md line' "$work/blocks.sh") blocks ran"
