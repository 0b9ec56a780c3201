#!/usr/bin/env bash
# The x86_64 Windows program as a user meets it, under wine64 and the
# caller's X display: unpacked from its zip, started with TCL_LIBRARY unset,
# its console on a pipe, driven from the keyboard with xdotool (and the X
# clipboard, through xclip, for text xdotool cannot type under Wine).
# Usage: windows_program_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "${1:?usage: windows_program_test.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEARCH=win64 WINEDEBUG=-all LANG=C.UTF-8
. "$root/scripts/wine-tools.sh" || exit 1

. "$root/tests/wine_checks.sh"

work=$(mktemp -d /tmp/dirlane-wine-XXXXXX)
# A Wine prefix of its own: a prefix's clipboard goes through the X display
# of the first program that started in it, so runs on other displays that
# share one would paste each other's texts.
export WINEPREFIX=$work/prefix
trap '[ -z "$clip" ] || kill "$clip" 2>/dev/null; "$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT
# A blank in the unpack folder, as in "Program Files".
"$root/scripts/package-windows.sh" "$build" x86_64-w64-mingw32 "$work/Dirlane-win64.zip" >/dev/null || exit 1
mkdir -p "$work/un zip"
(cd "$work/un zip" && unzip -q ../Dirlane-win64.zip) || exit 1
program="$work/un zip/Dirlane/Dirlane Console 32bit.exe"
# A cmd.exe beside the program, as one could be in Downloads: the link step
# must start the system's own. This one, the tests' child helper, refuses
# cmd's switches and fails, so a run of it would show as a failed link.
cp "$build/child_helper.exe" "$work/un zip/Dirlane/cmd.exe" || exit 1
stand_in_ran() { grep -qF "child_helper: unknown option" "$work/out.txt"; }

# 0. What the zip ships: no sources, no debug sections in the exe and DLLs.
no_sources() { [ -z "$(find "$work/un zip" -name '*.c' -o -name '*.h')" ]; }
no_debug_sections() { ! x86_64-w64-mingw32-objdump -h "$1" | grep -q '\.debug'; }
check "the zip holds no sources" no_sources
for f in "$program" "$work/un zip/Dirlane/"*.dll; do
  check "$(basename "$f") carries no debug sections" no_debug_sections "$f"
done
mkdir -p "$work/elsewhere"

# Makes sure the prefix exists before the clock of a run starts.
"$root/scripts/wine-run.sh" cmd /c exit 0 >/dev/null 2>&1

pid=""
start_program() {  # start_program [NAME=VALUE...]: the environment to add
  (cd "$work/elsewhere" &&
   exec env -u TCL_LIBRARY -u TK_LIBRARY "$@" "$wine" "$program" >"$work/out.txt" 2>"$work/err.txt") &
  pid=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Dirlane$' | head -1)
  [ -n "$window" ] || { echo "no window Dirlane"; return 1; }
  sleep 1  # the window takes the keyboard only once it is mapped
  xdotool windowfocus --sync "$window"
}
keys() { for k in "$@"; do xdotool key "$k"; sleep 0.2; done; }
# xdotool type cannot enter letters outside the keyboard map into a program
# under Wine: paste them from the X clipboard, which Wine's is tied to.
clip=""
paste() {  # paste TEXT: into the input that has the focus
  [ -z "$clip" ] || kill "$clip" 2>/dev/null
  printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
  clip=$!
  for _ in $(seq 1 50); do
    [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ] && break
    sleep 0.1
  done
  keys ctrl+v
}
wait_output() {  # wait_output TEXT: up to 60 s
  for _ in $(seq 1 300); do
    grep -qF -- "$1" "$work/out.txt" && return 0
    sleep 0.2
  done
  echo "no '$1' in the output:"; cat "$work/out.txt"; return 1
}
wait_exit() {  # the program's exit status, or 124 after 30 s
  for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; return $?; }
    sleep 0.2
  done
  kill "$pid"; return 124
}
not() { ! "$@"; }
no_escapes() { ! grep -q $'\x1b' "$work/out.txt"; }
not_closed() { ! grep -qF "Program closed." "$work/out.txt"; }
last_line_is() { [ "$(tail -n 1 "$work/out.txt")" = "$1" ]; }

# 1. Start and Exit: the banner, "Program closed." last, status 0.
start_program
check "the banner is printed" wait_output "HAPPY GAMING, ALWAYS!"
keys Tab Tab Tab Tab Tab Tab Tab space  # the seventh stop is Exit
wait_exit
check "status 0 after Exit" [ $? -eq 0 ]
check "Program closed. ends the output" last_line_is "Program closed."
check "a pipe gets no escape sequences" no_escapes

# 2. A link-only press runs cmd /c mklink /D through the child-process
# layer. Wine's mklink exits 0 and makes nothing, so the success block is
# what can be seen here.
mkdir -p "$work/src/Foo" "$work/dst"
source_path="Z:$work/src/Foo"
destination="Z:$work/dst"
start_program
wait_output "HAPPY GAMING, ALWAYS!" >/dev/null
# Tab stops: source, its Browse, link only, destination, its Browse, Create, Exit.
keys Tab
xdotool type --delay 20 "$source_path"
keys Tab Tab space Tab  # tick link only
xdotool type --delay 20 "$destination"
keys Tab Tab space  # Create
check "the link-only announcement" wait_output " Creating a Dirlane For this Folder : $source_path"
check "the link path joined from destination and name" wait_output " And the Dirlane will be: $destination/Foo"
check "mklink's exit status 0 gives the success block" wait_output "Success, Dirlane Created!"
check "the cmd.exe beside the program did not run" not stand_in_ran
check "the closing panel follows" wait_output "FINISHED"
check "its box characters reach the pipe as UTF-8" grep -qF "╔═" "$work/out.txt"
sleep 1
keys Tab space  # from Create on to Exit, enabled again
wait_exit
check "status 0 after the link-only press and Exit" [ $? -eq 0 ]
check "Program closed. ends that run too" last_line_is "Program closed."
check "no escape sequences in that run" no_escapes

# 3. A move and link of a folder whose name holds letters outside ASCII, into
# a folder named likewise. Wine's mklink makes no link, so the old place is
# left empty.
game="Gämé Ж 1"
mkdir -p "$work/src/$game/saves" "$work/dst Ω"
printf 'level 3' >"$work/src/$game/saves/slot Ü.dat"
head -c 300000 /dev/urandom >"$work/game.bin"
cp "$work/game.bin" "$work/src/$game/game.bin"
source_path="Z:$work/src/$game"
destination="Z:$work/dst Ω"
start_program
wait_output "HAPPY GAMING, ALWAYS!" >/dev/null
keys Tab
paste "$source_path"
keys Tab Tab Tab
paste "$destination"
keys Tab Tab space  # Create, the link-only box left unticked
check "the folder name is printed as it is" wait_output " $game "
check "the move starts" wait_output "Game Folder move started.."
check "the move and the link end with the closing panel" wait_output "FINISHED"
check "the folder is at the new place" cmp -s "$work/game.bin" "$work/dst Ω/$game/game.bin"
check "with its sub-folder" [ "$(cat "$work/dst Ω/$game/saves/slot Ü.dat")" = "level 3" ]
check "and no longer at the old place" [ ! -e "$work/src/$game" ]
check "mklink was given both paths" wait_output "Success, Dirlane Created!"
check "the cmd.exe beside the program did not run for the move either" not stand_in_ran
sleep 1
keys Tab space  # from Create on to Exit
wait_exit
check "status 0 after the move and Exit" [ $? -eq 0 ]
check "Program closed. ends the move's run" last_line_is "Program closed."
check "nothing on standard error in the move's run" [ ! -s "$work/err.txt" ]

# 3b. Paths as Explorer's address bar gives them, with "\": typed for a
# link-only press, pasted (with "/" and "\" mixed) for a move. "\"
# separates folders in the name and the parent path as "/" does.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
mkdir -p "$work/src/Bar" "$work/src/Baz/data" "$work/dst2"
printf 'baz' >"$work/src/Baz/data/file.dat"
source_path=$(winpath "$work/src/Bar")
destination=$(winpath "$work/dst2")
start_program
wait_output "HAPPY GAMING, ALWAYS!" >/dev/null
keys Tab
xdotool type --delay 20 "$source_path"
keys Tab Tab space Tab  # tick link only
xdotool type --delay 20 "$destination"
keys Tab Tab space  # Create
check "a typed backslash source is announced as typed" wait_output " Creating a Dirlane For this Folder : $source_path"
check "its link path is the destination joined with the name Bar" wait_output " And the Dirlane will be: Z:$work/dst2/Bar"
check "the link-only press with backslashes succeeds" wait_output "Success, Dirlane Created!"
check "no list index out of range for backslashes" not grep -qF "list index out of range" "$work/out.txt"
sleep 1
keys Tab space
wait_exit
check "status 0 after the backslash link-only press" [ $? -eq 0 ]

source_path="Z:$work/src\\Baz"
destination=$(winpath "$work/dst2")
start_program
wait_output "HAPPY GAMING, ALWAYS!" >/dev/null
keys Tab
paste "$source_path"
keys Tab Tab Tab
paste "$destination"
keys Tab Tab space  # Create, moving
name_line_ends_in_baz() { grep -F "Game's Folder Name is:" "$work/out.txt" | grep -qE " Baz *$"; }
check "the mixed path's folder name is printed" wait_output "Game's Folder Name is:"
check "the mixed path's folder name is Baz" name_line_ends_in_baz
check "the mixed path's parent path is written with / and ends in /src/" wait_output " Z:$work/src/ "
check "the move of the mixed path ends with the closing panel" wait_output "FINISHED"
check "Baz is moved into the destination, not into a folder named src\\Baz" \
  [ "$(cat "$work/dst2/Baz/data/file.dat" 2>/dev/null)" = "baz" ]
check "and is gone from the old place" [ ! -e "$work/src/Baz" ]
sleep 1
keys Tab space
wait_exit
check "status 0 after the move of the mixed path" [ $? -eq 0 ]

# 4. TCL_LIBRARY (and TK_LIBRARY) left by another installation, pointing to a
# folder without init.tcl: the program starts with its own libraries.
other="Z:$work/other tcl"
mkdir -p "$work/other tcl"
for inherited in tcl tcl+tk; do
  vars=("TCL_LIBRARY=$other")
  [ $inherited = tcl+tk ] && vars+=("TK_LIBRARY=$other")
  start_program "${vars[@]}"
  check "with ${vars[*]}: the banner" wait_output "HAPPY GAMING, ALWAYS!"
  keys Tab Tab Tab Tab Tab Tab Tab space
  wait_exit
  check "with ${vars[*]}: status 0 after Exit" [ $? -eq 0 ]
  check "with ${vars[*]}: nothing on standard error" [ ! -s "$work/err.txt" ]
done

# 5. Wine turns SIGINT into the console's Ctrl+C event: the program ends as
# on an error, without "Program closed.".
start_program
wait_output "HAPPY GAMING, ALWAYS!" >/dev/null
kill -INT "$pid"
wait_exit
check "status 1 after Ctrl+C" [ $? -eq 1 ]
check "Ctrl+C is named on standard error" [ "$(cat "$work/err.txt")" = "interrupted: Ctrl+C" ]
check "no Program closed. after Ctrl+C" not_closed

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
