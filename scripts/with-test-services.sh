#!/usr/bin/env bash
# Runs a command with what the tests need around it: a virtual display (Xvfb) for the GUI
# tests and a PulseAudio null sink for the real audio callback. Both are stopped afterwards.
set -uo pipefail
svc=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  if [ -n "${PULSE_STARTED:-}" ]; then
    HOME="$ZK_PULSE_HOME" pulseaudio --kill 2>/dev/null
    # The server removes its runtime files as it exits; wait for that before removing the folder.
    for _ in $(seq 1 40); do HOME="$ZK_PULSE_HOME" pulseaudio --check 2>/dev/null || break; sleep 0.05; done
  fi
  rm -rf "$svc" 2>/dev/null || true
}
trap cleanup EXIT

# Xvfb on the first free display number.
if command -v Xvfb >/dev/null; then
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$svc/xvfb.log" 2>&1 &
    xvfb=$!; pids+=($xvfb); disown $xvfb
    for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; kill -0 "$xvfb" 2>/dev/null || break; sleep 0.05; done
    # The socket must be our server's: another run may have taken the number in the meantime,
    # and then our server has ended.
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb" 2>/dev/null; then export DISPLAY=":$n"; break; fi
  done
  [ -n "${DISPLAY:-}" ] || echo "test-services: Xvfb did not start; GUI tests will skip" >&2
fi

# PulseAudio with a null sink, in a private runtime folder.
if command -v pulseaudio >/dev/null; then
  export XDG_RUNTIME_DIR="$svc/runtime"; mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  export ZK_PULSE_HOME="$svc/pulsehome"; mkdir -p "$ZK_PULSE_HOME"
  if HOME="$ZK_PULSE_HOME" pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit=yes \
       --log-target="file:$XDG_RUNTIME_DIR/pulse.log" \
       -L "module-native-protocol-unix auth-anonymous=1" \
       -L "module-null-sink sink_name=nullout rate=48000 channels=2" -L module-always-sink 2>/dev/null; then
    PULSE_STARTED=1
    for _ in $(seq 1 100); do HOME="$ZK_PULSE_HOME" pactl info >/dev/null 2>&1 && break; sleep 0.05; done
    # An idle null sink stalls a new stream for about 1.5 s; a keep-alive stream avoids it.
    HOME="$ZK_PULSE_HOME" pacat --playback --raw --format=s16le --rate=48000 --channels=2 /dev/zero &
    pids+=($!); disown $!
    export ZK_TEST_PULSE=1
  else
    echo "test-services: PulseAudio did not start; the sound-server test will skip" >&2
  fi
fi

"$@"
