#!/usr/bin/env bash
# The run command of scripts/station, on a copy of the scripts with stand-ins for the build tools, the
# package tools, the workstation and the simulated phone: without a display (on a fresh machine, no
# virtual X server on the PATH) it sets up, says what is missing and names a command that the set-up
# has installed, and that command starts the workstation; with a display, the workstation gets
# exactly the user's arguments.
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
# Every tool records that it ran; every package counts as installed, or none does with FRESH=1.
for tool in cmake apt-get sudo; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$tool" "$log" > "$work/bin/$tool"
done
printf '#!/bin/sh\necho "dpkg-query $*" >> "%s"\n[ -n "$FRESH" ] || echo "install ok installed"\n' "$log" \
  > "$work/bin/dpkg-query"
printf '#!/bin/sh\necho phonesim >> "%s"\n' "$log" > "$tree/build/plain/tools/phonesim/phonesim"
# The workstation writes its arguments, each ended by a NUL.
printf '#!/bin/sh\necho Kestrion >> "%s"\nprintf "%%s\\0" "$@" > "%s"\n' "$log" "$work/args" \
  > "$tree/build/plain/workstation/Kestrion"
chmod +x "$work"/bin/* "$tree/build/plain/tools/phonesim/phonesim" "$tree/build/plain/workstation/Kestrion"
# The machine's own commands, less the virtual X server's, which a fresh machine lacks.
mkdir "$work/sys"
IFS=: read -ra dirs <<< "$PATH"
for d in "${dirs[@]}"; do
  for f in "$d"/*; do
    name=${f##*/}
    if [[ -f $f && -x $f && $name != xvfb-run && $name != Xvfb && ! -e $work/sys/$name ]]; then
      ln -s "$f" "$work/sys/$name"
    fi
  done
done
export PATH="$work/bin:$work/sys"
! command -v xvfb-run > /dev/null || fail "xvfb-run is on the PATH"

# The commands a message may name, with the Debian packages that provide them.
declare -A provided_by=([xvfb-run]="xvfb xauth")

# No display on a fresh machine: the set-up runs and installs its packages, then the message names
# what is missing and a command from those packages; exit 1 and nothing else started. The message
# goes to the tools' log, so that the log shows what ran before it.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY FRESH=1 bash "$tree/scripts/station" run -D "two words" >> "$log" 2>&1
rc=$?
set -e
[[ $rc -eq 1 ]] || fail "exit code $rc without a display: $(cat "$log")"
message=$(grep -A1 '^station run: no display' "$log") || fail "no message: $(cat "$log")"
[[ $message == *DISPLAY* && $message == *WAYLAND_DISPLAY* ]] || fail "message: $message"
install=$(grep -n ' install ' "$log") || fail "the set-up installed nothing: $(cat "$log")"
[[ ${install%%:*} -lt $(grep -n '^station run: no display' "$log" | cut -d: -f1) ]] ||
  fail "the set-up ran after the message: $(cat "$log")"
if grep -Eq '^(cmake|phonesim|Kestrion)' "$log"; then fail "started without a display: $(cat "$log")"; fi
named=${message##*: }  # the command, after the message's last colon
read -ra words <<< "$named"
[[ -n ${provided_by[${words[0]}]:-} ]] || fail "the message names ${words[0]}, which no known package provides"
for p in ${provided_by[${words[0]}]}; do
  [[ " ${install#*:} " == *" $p "* ]] || fail "the set-up does not install $p for ${words[0]}: ${install#*:}"
done

# The named command, run as it stands once the set-up has installed it, starts the workstation with
# the user's arguments. The stand-in server gives a display, as the real one does.
printf '#!/bin/sh\n[ "$1" = -a ] && shift\nDISPLAY=:99 exec "$@"\n' > "$work/bin/xvfb-run"
chmod +x "$work/bin/xvfb-run"
rm -f "$log" "$work/args"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY ZELK_PORT_DIR="$work/ports" bash -c "$named") > "$work/out" 2>&1 ||
  fail "the named command $named: $(cat "$work/out")"
grep -qx Kestrion "$log" || fail "the named command did not start the workstation: $(cat "$work/out")"
printf '%s\0' -D "two words" | cmp -s - "$work/args" || fail "arguments of $named: $(tr '\0' '|' < "$work/args")"
rm "$work/bin/xvfb-run"

# A display (X or Wayland): the workstation runs with the user's arguments and nothing else.
for display in DISPLAY WAYLAND_DISPLAY; do
  rm -f "$log" "$work/args"
  env -u DISPLAY -u WAYLAND_DISPLAY "$display=:99" ZELK_PORT_DIR="$work/ports" \
    bash "$tree/scripts/station" run -D "two words" "" > "$work/out" 2>&1 || fail "run with $display: $(cat "$work/out")"
  grep -qx Kestrion "$log" || fail "the workstation did not run with $display"
  printf '%s\0' -D "two words" "" | cmp -s - "$work/args" || fail "arguments with $display: $(tr '\0' '|' < "$work/args")"
done
echo "station run: passed"
