#!/usr/bin/env bash
# Brings up a local sample grid for trying the nimbo client.
#
#   bash scripts/demo.sh [BUILD_DIR]
#
# First run: creates the grid in "${XDG_DATA_HOME:-$HOME/.local/share}/nimbo-demo"
# (zone demoZone, users alice and bob, resources demoResc and demoResc2 and
# the group demoGroup, sample collections, metadata, a shared permission and a
# pending rule). Every run: starts nimbo-server on 127.0.0.1 in the background
# (unless it already runs), prints how to connect and, when a display is
# available, opens nimbo-explorer with a login profile for alice already in
# its history (only the printed password is left to type).
#
# Settings: NIMBO_DEMO_PASSWORD (password of alice and bob; otherwise one is
# generated once), NIMBO_DEMO_PORT (default 1247; a busy port falls back to a
# free one).
set -euo pipefail

BUILD=${1:-build}
BUILD=$(cd "$BUILD" && pwd)
SERVER="$BUILD/server/nimbo-server"
NIMBO="$BUILD/cli/nimbo"
EXPLORER="$BUILD/app/ui/nimbo-explorer"
DEMO="${XDG_DATA_HOME:-$HOME/.local/share}/nimbo-demo"
ROOT="$DEMO/grid"
SECRETS="$DEMO/passwords"
PID_FILE="$DEMO/server.pid"
LOG="$DEMO/server.log"
ENV_FILE="$DEMO/nimboEnv"
ZONE=demoZone
HOST=127.0.0.1

die() { echo "demo: $*" >&2; exit 1; }

[ -x "$SERVER" ] || die "no $SERVER: build first (make demo builds it)"
[ -x "$NIMBO" ] || die "no $NIMBO: build first (make demo builds it)"

# The grid's files and passwords are this user's only; the explorer keeps
# the user's own umask, so that downloads are made as the user's files are.
user_umask=$(umask)
umask 077
mkdir -p "$DEMO"

generate_password() {
    # 20 characters from the kernel's random source; letters and digits only.
    # tr ends on a closed pipe, which is expected here.
    (set +o pipefail; LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 20)
}

secret() { sed -n "s/^$1=//p" "$SECRETS"; }

# Passwords: made once and kept, readable by this user only.
if [ ! -f "$SECRETS" ]; then
    user_pw=${NIMBO_DEMO_PASSWORD:-$(generate_password)}
    admin_pw=$(generate_password)
    printf 'admin=%s\nalice=%s\nbob=%s\n' "$admin_pw" "$user_pw" "$user_pw" >"$SECRETS.new"
    chmod 600 "$SECRETS.new"
    mv "$SECRETS.new" "$SECRETS"
fi
chmod 600 "$SECRETS"
ADMIN_PW=$(secret admin)
ALICE_PW=$(secret alice)
BOB_PW=$(secret bob)
if [ -n "${NIMBO_DEMO_PASSWORD:-}" ] && [ "$NIMBO_DEMO_PASSWORD" != "$ALICE_PW" ]; then
    echo "demo: NIMBO_DEMO_PASSWORD differs from the password the grid was made with; using the stored one" >&2
fi

# True when the recorded process is still this grid's server (not a later
# process that happens to have the same id).
server_running() {
    local pid
    [ -f "$PID_FILE" ] || return 1
    pid=$(cat "$PID_FILE")
    kill -0 "$pid" 2>/dev/null || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "nimbo-server run $ROOT "
}

# Starts the server on the given port and waits for its "listening" line;
# prints the port it listens on.
start_server() {
    local port=$1 pid line
    : >"$LOG"
    "$SERVER" run "$ROOT" --listen "$HOST" --port "$port" >>"$LOG" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
        line=$(grep -m1 '^nimbo-server listening on ' "$LOG" || true)
        if [ -n "$line" ]; then
            echo "$pid" >"$PID_FILE"
            echo "${line##*:}"
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    return 1
}

init_grid() {
    echo "demo: creating the grid in $ROOT"
    printf '%s\n' "$ADMIN_PW" | "$SERVER" init "$ROOT" --zone "$ZONE" --host "$HOST" >/dev/null
    printf '%s\n' "$ALICE_PW" | "$SERVER" admin "$ROOT" mkuser alice >/dev/null
    printf '%s\n' "$BOB_PW" | "$SERVER" admin "$ROOT" mkuser bob >/dev/null
    mkdir -p "$DEMO/vault2"
    "$SERVER" admin "$ROOT" mkresc demoResc2 --vault "$DEMO/vault2" --host "$HOST" >/dev/null
    "$SERVER" admin "$ROOT" mkrescgroup demoGroup demoResc demoResc2 >/dev/null
}

# Sample files of several sizes, made locally and uploaded with the client.
make_samples() {
    local dir=$1
    mkdir -p "$dir/samples/docs" "$dir/samples/data/raw" "$dir/shared"
    printf 'Welcome to the Nimbo demo grid.\nTry: nimbo ls -l samples\n' >"$dir/samples/docs/readme.txt"
    seq 1 2000 | sed 's/^/line /' >"$dir/samples/docs/notes.txt"
    head -c 65536 /dev/urandom >"$dir/samples/data/block-64k.bin"
    head -c 2097152 /dev/urandom >"$dir/samples/data/raw/sample-2m.bin"
    head -c 12582912 /dev/urandom >"$dir/samples/data/raw/sample-12m.bin"
    printf 'results shared by bob\n' >"$dir/shared/results.txt"
}

populate() {
    local port=$1 work
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN
    make_samples "$work"
    local -a conn=(--host "$HOST" --port "$port" --zone "$ZONE")
    alice() { NIMBO_PASSWORD="$ALICE_PW" "$NIMBO" "${conn[@]}" --user alice "$@" >/dev/null; }
    bob() { NIMBO_PASSWORD="$BOB_PW" "$NIMBO" "${conn[@]}" --user bob "$@" >/dev/null; }
    local home=/$ZONE/home/alice

    alice put -r "$work/samples" "$home"
    alice repl -R demoResc2 "$home/samples/docs"
    alice repl -R demoResc2 "$home/samples/data/block-64k.bin"
    alice meta add -c "$home/samples" project nimbo-demo
    alice meta add -d "$home/samples/docs/readme.txt" language en
    alice meta add -d "$home/samples/data/raw/sample-2m.bin" size 2 MiB
    alice meta add -d "$home/samples/data/raw/sample-12m.bin" size 12 MiB
    alice acl set read bob "$home/samples/docs/readme.txt"
    alice acl set -r read bob "$home/samples/docs"
    bob put -r "$work/shared" "/$ZONE/home/bob"
    bob acl set -r write alice "/$ZONE/home/bob/shared"
    bob acl set write alice "/$ZONE/home/bob/shared/results.txt"
    alice rule exec 'demoReminder||after(31536000, echo("a year of the demo grid"))|nop'
}

first_run=0
if [ ! -f "$DEMO/.populated" ] || [ ! -d "$ROOT" ]; then
    rm -f "$DEMO/.populated"
    if server_running; then kill "$(cat "$PID_FILE")" 2>/dev/null || true; fi
    rm -rf "$ROOT" "$DEMO/vault2"
    init_grid
    first_run=1
fi

if server_running; then
    PORT=$(sed -n 's/^nimbo-server listening on .*:\([0-9]*\)$/\1/p' "$LOG" | head -1)
    echo "demo: the server already runs (pid $(cat "$PID_FILE"))"
else
    PORT=$(start_server "${NIMBO_DEMO_PORT:-1247}") || PORT=$(start_server 0) ||
        die "nimbo-server did not start; see $LOG"
fi

if [ "$first_run" = 1 ]; then
    echo "demo: adding users' sample data"
    populate "$PORT"
    touch "$DEMO/.populated"
fi

printf 'nimboHost %s\nnimboPort %s\nnimboUserName alice\nnimboZone %s\n' "$HOST" "$PORT" "$ZONE" >"$ENV_FILE"

mkdir -p "$DEMO/downloads"
# Shell-quoted, so that the printed commands can be pasted as they are.
SHOWN_PW=$(printf '%q' "$ALICE_PW")
SHOWN_NIMBO=$(printf '%q' "$NIMBO")
SHOWN_ENV=$(printf '%q' "$ENV_FILE")
SHOWN_DOWNLOADS=$(printf '%q' "$DEMO/downloads")

# True when a graphical session is reachable (an X or Wayland display).
have_display() { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }

cat <<EOF

Nimbo demo grid is running (pid $(cat "$PID_FILE"), log $LOG)
  host:  $HOST
  port:  $PORT
  zone:  $ZONE
  users: alice, bob   password: $ALICE_PW
  (stored with mode 0600 in $SECRETS)

Try the command-line client:
  export nimboEnvFile=$SHOWN_ENV NIMBO_PASSWORD=$SHOWN_PW
  $SHOWN_NIMBO ls -l samples/docs
  $SHOWN_NIMBO meta ls -c samples
  $SHOWN_NIMBO search name -r samples sample
  $SHOWN_NIMBO acl ls samples/docs/readme.txt
  $SHOWN_NIMBO get -r -f samples/docs $SHOWN_DOWNLOADS
  $SHOWN_NIMBO rule ls
  $SHOWN_NIMBO --user bob ls /$ZONE/home/bob/shared

Stop the server:  kill $(cat "$PID_FILE")      Run make demo again to restart it.
EOF

# The explorer, with alice's login waiting for the password in its history.
if [ ! -x "$EXPLORER" ]; then
    echo
    echo "demo: nimbo-explorer was not built (Qt 6 missing?); the command-line client above works"
elif ! have_display; then
    echo
    echo "demo: no display (DISPLAY and WAYLAND_DISPLAY unset), so nimbo-explorer is not opened; use the commands above"
else
    "$EXPLORER" --add-login alice "$HOST" "$ZONE" "$PORT" demoResc
    EXPLORER_LOG="$DEMO/explorer.log"
    (umask "$user_umask" && exec nohup "$EXPLORER" >"$EXPLORER_LOG" 2>&1) &
    explorer_pid=$!
    sleep 1
    if kill -0 "$explorer_pid" 2>/dev/null; then
        echo
        echo "Opened nimbo-explorer (pid $explorer_pid): alice's login is filled in;"
        echo "type the password $ALICE_PW and press Enter. Its messages go to $EXPLORER_LOG"
    else
        echo
        echo "demo: nimbo-explorer did not start: $(tail -1 "$EXPLORER_LOG")"
    fi
fi
