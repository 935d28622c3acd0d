#!/usr/bin/env bash
# The run command of scripts/station, on a copy of the scripts with stand-ins for the build tools, the
# workstation and the simulated phone: without a display it says what is missing and starts nothing;
# with one, the workstation gets exactly the user's arguments.
set -euo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

tree=$work/tree
mkdir -p "$tree/scripts" "$tree/build/plain/workstation" "$tree/build/plain/tools/phonesim" "$work/bin" "$work/ports"
cp "$scripts/station" "$scripts/run-station" "$scripts/setup" "$tree/scripts/"
log=$work/started
# Every tool records that it ran; every package counts as installed.
for tool in cmake apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$tool" "$log" > "$work/bin/$tool"
done
printf '#!/bin/sh\necho "dpkg-query $*" >> "%s"\necho "install ok installed"\n' "$log" > "$work/bin/dpkg-query"
printf '#!/bin/sh\necho phonesim >> "%s"\n' "$log" > "$tree/build/plain/tools/phonesim/phonesim"
# The workstation writes its arguments, each ended by a NUL.
printf '#!/bin/sh\necho Kestrion >> "%s"\nprintf "%%s\\0" "$@" > "%s"\n' "$log" "$work/args" \
  > "$tree/build/plain/workstation/Kestrion"
chmod +x "$work"/bin/* "$tree/build/plain/tools/phonesim/phonesim" "$tree/build/plain/workstation/Kestrion"
export PATH="$work/bin:$PATH"

# No display: exit 1 with a message naming what is missing and the way out, and nothing started.
set +e
message=$(env -u DISPLAY -u WAYLAND_DISPLAY bash "$tree/scripts/station" run -D 2>&1)
rc=$?
set -e
[[ $rc -eq 1 ]] || fail "exit code $rc without a display: $message"
[[ $message == *DISPLAY* && $message == *WAYLAND_DISPLAY* && $message == *xvfb-run* ]] || fail "message: $message"
[[ ! -e $log ]] || fail "started without a display: $(tr '\n' ' ' < "$log")"

# A display (X or Wayland): the workstation runs with the user's arguments and nothing else.
for display in DISPLAY WAYLAND_DISPLAY; do
  rm -f "$log" "$work/args"
  env -u DISPLAY -u WAYLAND_DISPLAY "$display=:99" ZELK_PORT_DIR="$work/ports" \
    bash "$tree/scripts/station" run -D "two words" "" > "$work/out" 2>&1 || fail "run with $display: $(cat "$work/out")"
  grep -qx Kestrion "$log" || fail "the workstation did not run with $display"
  printf '%s\0' -D "two words" "" | cmp -s - "$work/args" || fail "arguments with $display: $(tr '\0' '|' < "$work/args")"
done
echo "station run: passed"
