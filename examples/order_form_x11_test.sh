#!/bin/sh
# The example on a real X server, driven from outside as an operator would: keys through
# xdotool, the result read back with dbfread. Usage: order_form_x11_test.sh PROGRAM WORKDIR [SHOT]
set -eu
prog=$1 work=$2 shot=${3:-}
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "Xvfb/xdotool fehlen"; exit 77; }
rm -rf "$work" && mkdir -p "$work"
# Xvfb picks a free display and writes its number into the file.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
app=
cleanup() { [ -n "$app" ] && kill "$app" 2>/dev/null; kill "$xvfb" 2>/dev/null; wait 2>/dev/null || true; }
trap cleanup EXIT
# xdotool matches and types umlauts only in a UTF-8 locale; CI may give us none.
export DISPLAY=$display QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

"$prog" --data "$work/daten" >"$work/app.log" 2>&1 &
app=$!
win=$(timeout 20 xdotool search --sync --name "^Aufträge")
xdotool windowfocus --sync "$win"
title() { xdotool getwindowname "$win"; }
expect_title() {
  for _ in $(seq 50); do [ "$(title)" = "$1" ] && return 0; sleep 0.1; done
  echo "Titel ist \"$(title)\", erwartet \"$1\""; exit 1
}

expect_title "Aufträge - Datensatz 1 von 6"
xdotool key Next && expect_title "Aufträge - Datensatz 2 von 6"
xdotool key shift+Next && expect_title "Aufträge - Datensatz 6 von 6"
xdotool key alt+n && expect_title "Aufträge - neuer Auftrag"
xdotool key alt+u && xdotool type --delay 20 4720
xdotool key alt+k && xdotool type --delay 20 "Kunde unter X"
xdotool key alt+x alt+Up alt+Up
[ -n "$shot" ] && import -window root "$shot"
xdotool key alt+f && expect_title "Aufträge - Datensatz 7 von 7"
xdotool key Escape
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "Programm endet nicht nach Esc"; exit 1; fi
wait "$app" || { echo "Programm endete mit Fehler"; cat "$work/app.log"; exit 1; }
app=

got=$(PYTHONIOENCODING=utf-8 /usr/bin/python3 -c "
from dbfread import DBF
r = list(DBF('$work/daten/best.dbf'))[-1]
print(r['AUFTRNR'], r['KUNDE'], r['EXEMPLARE'], r['EILIG'])")
[ "$got" = "4720 Kunde unter X 2 False" ] || { echo "gespeichert: $got"; exit 1; }
echo "ok"
