#!/bin/sh
# Usage: signin_driver.sh PROGRAM ACCOUNT PASSWORD [DONE_FILE] (on an X display, with xdotool)
# Starts PROGRAM, clicks into the sign-in window's two fields, types, presses Return (the
# default button), then waits for a window of another size than the sign-in window's: the
# main window that follows a sign-in. Windows are found by their title, whose first letters
# are ASCII. Exit 0 when the main window appeared (the program is then ended, once
# DONE_FILE exists when one is named, or after 30 seconds).
app="$1"
"$app" & pid=$!
wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^VX' | head -n1)
[ -n "$wid" ] || { echo "no window"; kill $pid; exit 3; }
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "sign-in window ${WIDTH}x${HEIGHT}"
xdotool windowfocus "$wid"
xdotool mousemove --window "$wid" 150 73 click 1
xdotool type --delay 10 "$2"
xdotool mousemove --window "$wid" 150 103 click 1
xdotool type --delay 10 "$3"
xdotool key Return
for i in $(seq 1 300); do
  if ! kill -0 $pid 2>/dev/null; then
    wait $pid
    echo "ended with $?"
    exit 5
  fi
  for w in $(xdotool search --onlyvisible --name '^VX' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" != 380 ]; then
      echo "main window ${WIDTH}x${HEIGHT}"
      if [ -n "$4" ]; then
        for j in $(seq 1 300); do
          [ -e "$4" ] && break
          sleep 0.1
        done
      fi
      kill $pid
      wait $pid
      exit 0
    fi
  done
  sleep 0.1
done
echo "no main window"
kill $pid
exit 4
