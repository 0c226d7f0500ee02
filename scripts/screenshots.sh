#!/usr/bin/env bash
# Pictures of nimbo-explorer as a person sees it, taken on a virtual X
# display, and a check that the window keeps answering during uploads.
#
#   bash scripts/screenshots.sh [BUILD_DIR]     (default: build)
#
# Starts a private sample grid in a temporary folder (nothing of the user's
# own grid, profile or settings is touched), runs nimbo-explorer under
# xvfb-run and drives it with xdotool as a person would: the login dialog,
# a collection with files, the metadata dialog, the search dialog with
# results, the address bar and the Transfers pane with uploads running in
# the background. The PNG pictures go to
# docs/screenshots/. Missing tools (Xvfb, xdotool, ImageMagick) are installed
# with apt-get.
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
BUILD=$(cd "$BUILD" && pwd)
OUT="$REPO/docs/screenshots"
SERVER="$BUILD/server/nimbo-server"
NIMBO="$BUILD/cli/nimbo"
EXPLORER="$BUILD/app/ui/nimbo-explorer"

die() { echo "screenshots: $*" >&2; exit 1; }

for tool in "$SERVER" "$NIMBO" "$EXPLORER"; do
    [ -x "$tool" ] || die "no $tool: build first (cmake --build $BUILD)"
done

install_tools() {
    local missing=0
    for cmd in xvfb-run Xvfb xauth xdotool import compare; do
        command -v "$cmd" >/dev/null || missing=1
    done
    [ "$missing" = 0 ] && return 0
    echo "screenshots: installing xvfb, xdotool and imagemagick"
    local sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    local packages=(xvfb xauth xdotool imagemagick fonts-dejavu-core)
    $sudo apt-get install -y "${packages[@]}" >/dev/null ||
        { $sudo apt-get update >/dev/null && $sudo apt-get install -y "${packages[@]}" >/dev/null; } ||
        die "cannot install ${packages[*]}"
}

# --- outside the virtual display: tools, then the same script inside it ---
if [ -z "${NIMBO_SHOTS_INSIDE:-}" ]; then
    install_tools
    mkdir -p "$OUT"
    exec xvfb-run -a -s "-screen 0 1280x860x24 -dpi 96 -nolisten tcp" \
        env NIMBO_SHOTS_INSIDE=1 bash "$0" "$BUILD"
fi

# --- inside: a private grid and settings ---
WORK=$(mktemp -d /tmp/nimbo-shots-XXXXXX)
server_pid=""
explorer_pid=""
cleanup() {
    [ -n "$explorer_pid" ] && kill "$explorer_pid" 2>/dev/null || true
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_DATA_HOME="$WORK/data"
export QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS

ROOT="$WORK/grid"
ZONE=demoZone
HOST=127.0.0.1
PW=$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16 || true)
printf '%s\n' "$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16 || true)" |
    "$SERVER" init "$ROOT" --zone "$ZONE" --host "$HOST" >/dev/null
for user in alice bob; do printf '%s\n' "$PW" | "$SERVER" admin "$ROOT" mkuser "$user" >/dev/null; done
mkdir -p "$WORK/vault2"
"$SERVER" admin "$ROOT" mkresc demoResc2 --vault "$WORK/vault2" --host "$HOST" >/dev/null
"$SERVER" admin "$ROOT" mkrescgroup demoGroup demoResc demoResc2 >/dev/null

"$SERVER" run "$ROOT" --listen "$HOST" --port 0 >"$WORK/server.log" 2>&1 &
server_pid=$!
PORT=""
for _ in $(seq 1 100); do
    PORT=$(sed -n 's/^nimbo-server listening on .*:\([0-9]*\)$/\1/p' "$WORK/server.log" | head -1)
    [ -n "$PORT" ] && break
    sleep 0.1
done
[ -n "$PORT" ] || die "nimbo-server did not start: $(cat "$WORK/server.log")"

alice() { NIMBO_PASSWORD="$PW" "$NIMBO" --host "$HOST" --port "$PORT" --zone "$ZONE" --user alice "$@"; }
HOME_COLL=/$ZONE/home/alice
samples="$WORK/local/samples"
mkdir -p "$samples/docs" "$samples/data/raw"
printf 'Welcome to the Nimbo demo grid.\n' >"$samples/docs/readme.txt"
seq 1 2000 | sed 's/^/line /' >"$samples/docs/notes.txt"
head -c 300000 /dev/urandom >"$samples/docs/calibration-run-2026-12-21-detector-north-array-final-corrected.dat"
head -c 65536 /dev/urandom >"$samples/data/block-64k.bin"
head -c 2097152 /dev/urandom >"$samples/data/raw/sample-2m.bin"
alice put -r "$samples" "$HOME_COLL" >/dev/null
alice repl -R demoResc2 "$HOME_COLL/samples/docs/readme.txt" >/dev/null
alice meta add -d "$HOME_COLL/samples/docs/readme.txt" language en >/dev/null
alice meta add -d "$HOME_COLL/samples/docs/readme.txt" reviewed yes >/dev/null
alice meta add -d "$HOME_COLL/samples/docs/notes.txt" language en >/dev/null
mkdir -p "$WORK/local/upload"
truncate -s 2G "$WORK/local/upload/big-2g.bin"
truncate -s 1G "$WORK/local/upload/survey-2026-raw.bin"
truncate -s 512M "$WORK/local/upload/survey-2026-extra.bin"
head -c 40000 /dev/urandom >"$WORK/local/upload/survey-2026-notes.txt"

# --- driving the explorer ---
"$EXPLORER" --add-login alice "$HOST" "$ZONE" "$PORT" >/dev/null
# As after an earlier run in which alice chose her storage resource.
sed -i 's/^\[History\]$/&\n1\\DefaultResource=demoResc/' "$XDG_CONFIG_HOME/Corvane Data Lab/Nimbo.conf"
"$EXPLORER" >"$WORK/explorer.log" 2>&1 &
explorer_pid=$!

# The id of the visible window whose title is exactly $1 (waits up to 20 s).
window() {
    local id
    for _ in $(seq 1 200); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        kill -0 "$explorer_pid" 2>/dev/null || die "nimbo-explorer ended: $(tail -3 "$WORK/explorer.log")"
        sleep 0.1
    done
    die "no window '$1' appeared"
}
gone() {
    for _ in $(seq 1 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    die "window '$1' did not close"
}
keys() { xdotool key --clearmodifiers --delay 60 "$@"; }
typed() { xdotool type --clearmodifiers --delay 20 "$1"; }
focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; sleep 0.3; }
settle() { sleep "${1:-0.8}"; }
shot() {
    import -window "$1" "$OUT/$2.png"
    echo "screenshots: docs/screenshots/$2.png"
}

login=$(window "Nimbo Login")
focus "$login"
typed "$PW"
settle 0.3
shot "$login" login
keys Return

main=$(window "Nimbo Explorer - alice@$ZONE - .*")
xdotool windowsize --sync "$main" 1240 700
focus "$main"
settle 1.5
# The tree has the focus with the home collection selected: open it, then
# samples, then its first child (data) and the next one (docs).
keys Right
settle 0.5
typed samples
settle 1
keys Right Right
settle 1
keys Down
settle 1.5
shot "$main" browse

# The address bar: a path typed below home opens its collection with the
# data object selected; the list keeps the focus, F6 gives it to the tree.
keys ctrl+l
typed "samples/docs/notes.txt"
keys Return
settle 1
shot "$main" address
keys F6

# The list: readme.txt found by typing its name, then its metadata.
keys F6
typed readme
settle 0.5
keys alt+Return
meta=$(window "Metadata Dialog")
focus "$meta"
settle 1
shot "$meta" metadata
keys Escape
gone "Metadata Dialog"

# Search by name from the collection shown.
focus "$main"
keys ctrl+f
search=$(window "Search Nimbo")
focus "$search"
typed "a"
keys Return
settle 1.5
shot "$search" search
keys Escape
gone "Search Nimbo"

# Four uploads into docs through Nimbo > Upload > Upload Files ...: they run
# in the background, two at a time, followed in the Transfers pane; the
# window keeps painting and answering while the 2 GiB one runs.
focus "$main"
keys F6
settle 0.3
keys ctrl+u
chooser=$(window "Upload Files")
focus "$chooser"
settle 0.5
typed "$WORK/local/upload/"
keys Return
settle 0.5
typed '"survey-2026-notes.txt" "big-2g.bin" "survey-2026-raw.bin" "survey-2026-extra.bin"'
keys Return
start=$(date +%s%N)
# The pane shows one finished, two running and one waiting for a slot.
for _ in $(seq 1 100); do
    alice ls "$HOME_COLL/samples/docs" 2>/dev/null | grep -q '^survey-2026-notes.txt$' && break
    sleep 0.05
done
settle 1
shot "$main" transfers
frames=0
changed=0
titles=0
slowest=0
previous=""
while ! alice ls "$HOME_COLL/samples/docs" 2>/dev/null | grep -q '^big-2g.bin$'; do
    [ $(( ($(date +%s%N) - start) / 1000000000 )) -lt 300 ] || die "the upload did not end within 5 minutes"
    t0=$(date +%s%N)
    title=$(timeout 5 xdotool getwindowname "$main" || true)
    t1=$(date +%s%N)
    case "$title" in "Nimbo Explorer - alice@$ZONE - "*) titles=$((titles + 1)) ;; esac
    ms=$(( (t1 - t0) / 1000000 ))
    [ "$ms" -gt "$slowest" ] && slowest=$ms
    frame="$WORK/frame-$frames.png"
    import -window "$main" "$frame" 2>/dev/null || continue
    if [ -n "$previous" ]; then
        diff=$(compare -metric AE "$previous" "$frame" null: 2>&1 || true)
        [ "${diff%% *}" != "0" ] && changed=$((changed + 1))
    fi
    previous="$frame"
    frames=$((frames + 1))
    sleep 0.3
done
end=$(date +%s%N)
tenths=$(( (end - start) / 100000000 ))
echo "screenshots: the 2 GiB upload took $((tenths / 10)).$((tenths % 10)) s; the title was read ${titles} of ${frames} times" \
    "(slowest ${slowest} ms); $changed of $((frames > 0 ? frames - 1 : 0)) successive pictures of the window differ"
[ "$frames" -le 1 ] || [ "$changed" -gt 0 ] || die "the window did not repaint during the upload"
[ "$titles" = "$frames" ] || die "the window title could not be read during the upload"
