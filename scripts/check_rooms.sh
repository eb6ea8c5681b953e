#!/usr/bin/env bash
# The rooms of the source tree and the direction of their arrows: a room
# uses only itself and the rooms below it, so that the folders form no
# cycle. Checked two ways: every #include "room/..." of the project's own
# sources, and every link between the project's targets in the build's own
# target graph (cmake --graphviz). Then the other rules of
# docs/architecture.md a search can check: each room's tests, includes that
# name their folder, no throw below the command line, the protocol's names
# in their rooms, and nothing above backends that knows the simulated horn.
#
#   scripts/check_rooms.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1

# Lower numbers lie lower. Rooms of one level do not use each other. The
# rooms and their levels are the table in docs/architecture.md: every line
# "| `name` | N | ..." gives one room and its level.
rooms_table=docs/architecture.md
declare -A level=()
while read -r name n; do
  level[$name]=$n
done < <(sed -nE 's/^\| *`([a-z_]+)` *\| *([0-9]+) *\|.*/\1 \2/p' "$rooms_table")
if [ ${#level[@]} -lt 10 ]; then
  echo "check_rooms: read only ${#level[@]} rooms from the table in $rooms_table (lines '| \`room\` | level | ...'); expected at least 10" >&2
  exit 1
fi

failed=0
complain() {
  echo "check_rooms: $*"
  failed=1
}

may_use() {  # room used
  [ "$1" = "$2" ] || [ "${level[$2]}" -lt "${level[$1]}" ]
}

# --- includes ---
for room in "${!level[@]}"; do
  while IFS=: read -r file line used; do
    [ -n "$file" ] || continue
    if [ -z "${level[$used]+set}" ]; then
      complain "$file:$line includes from '$used', which is no room"
    elif ! may_use "$room" "$used"; then
      complain "$file:$line: $room includes $used, a room of its own level or above"
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/' "$room" --include='*.h' --include='*.cpp' |
           sed -E 's|^([^:]*):([0-9]+):#include "([a-z_]+)/$|\1:\2:\3|' || true)
done

# --- the build's target graph ---
# Each target of the project belongs to the room whose CMakeLists.txt makes it.
declare -A room_of=()
for room in "${!level[@]}"; do
  while read -r target; do
    room_of[$target]=$room
  done < <(grep -hoE '^ *add_(library|executable)\( *[A-Za-z0-9_-]+' "$room/CMakeLists.txt" |
           sed -E 's/.*\( *//')
done
graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT
cmake "$build" --graphviz="$graph/targets.dot" >/dev/null
# Nodes: "node3" [ label = "orva_link" ...]; edges: "node3" -> "node7"
declare -A name_of=()
while read -r node name; do
  name_of[$node]=$name
done < <(sed -nE 's/^ *"(node[0-9]+)" \[ label = "([^"]+)".*/\1 \2/p' "$graph/targets.dot")
edges=0
while read -r from to; do
  a=${name_of[$from]:-}
  b=${name_of[$to]:-}
  ra=${room_of[$a]:-}
  rb=${room_of[$b]:-}
  [ -n "$ra" ] && [ -n "$rb" ] || continue
  edges=$((edges + 1))
  may_use "$ra" "$rb" || complain "target $a ($ra) links $b ($rb), a room of its own level or above"
done < <(sed -nE 's/^ *"(node[0-9]+)" -> "(node[0-9]+)".*/\1 \2/p' "$graph/targets.dot")
[ "$edges" -gt 0 ] || complain "no links between the project's targets found in the target graph"

# --- the rules of docs/architecture.md that a search can check ---
# Code lines only: a line that starts a comment is left out.
code_lines() {  # pattern dirs...
  local pattern=$1
  shift
  grep -rnwE "$pattern" "$@" --include='*.h' --include='*.cpp' | grep -vE '^[^:]+:[0-9]+: *(//|\*)' || true
}

# Every room has its tests: tests/<room>/ building <room>_tests.
for room in "${!level[@]}"; do
  [ -d "tests/$room" ] || complain "room $room has no tests/$room/"
  grep -qE "orva_test\( *${room}_tests( |\$)" tests/CMakeLists.txt || complain "tests/CMakeLists.txt builds no ${room}_tests"
done

# Every include of the project's own headers names its folder; only the
# headers the build generates (orva_*.h) have none.
while IFS= read -r hit; do
  complain "$hit: an include without its folder"
done < <(grep -rnE '^#include "[^/"]+"' "${!level[@]}" tests bench --include='*.h' --include='*.cpp' |
         grep -vE '#include "orva_[a-z_]+\.h"' || true)

# Nothing throws below the front ends, and the window does not throw either:
# failures travel as Result values; only the command line's checks of its
# options throw (cli::fail()).
for room in "${!level[@]}"; do
  [ "$room" = cli ] && continue
  while IFS=: read -r file line _; do
    [ -n "$file" ] || continue
    complain "$file:$line throws; below the command line failures are Result values"
  done < <(code_lines 'throw' "$room")
done

# The protocol's names (the session's buffers and steps, see the glossary)
# stay in link/, commands/ and transfer/; ops/ calls the steps it runs
# (GetDeviceInfomation, HID_send_file). The window keeps its designer names
# for its own steps and its device list.
protocol_names='SendBuf|ClearBuffer|MakeSum|SendCMD|HidCtlEnumerate|SelDevice|DeviceFound|GetHidCtlDevice|GetDeviceInfomation|HID_send_file|DeviceList'
allowed_in_ops='GetDeviceInfomation|HID_send_file'
designer_names='GetHidCtlDevice|GetDeviceInfomation|HID_send_file|DeviceList'
for room in "${!level[@]}"; do
  case $room in link | commands | transfer) continue ;; esac
  while IFS=: read -r file line text; do
    [ -n "$file" ] || continue
    for name in $(grep -owE "$protocol_names" <<<"$text" | sort -u); do
      if [ "$room" = ops ] && grep -qxE "$allowed_in_ops" <<<"$name"; then continue; fi
      if [ "$room" = app ] && grep -qxE "$designer_names" <<<"$name"; then continue; fi
      complain "$file:$line names the protocol's $name outside link/, commands/ and transfer/"
    done
  done < <(code_lines "$protocol_names" "$room")
done

# Nothing above backends knows whether the horn is real or simulated.
for room in "${!level[@]}"; do
  [ "${level[$room]}" -gt "${level[backends]}" ] || continue
  while IFS= read -r hit; do
    complain "$hit: $room includes the simulated horn or the hidapi backend directly"
  done < <(grep -rnE '^#include "(sim/|backends/hidapi)' "$room" --include='*.h' --include='*.cpp' || true)
done

# No regular expression in the tool itself: MinGW's Qt has faulted in the
# regular expressions' JIT code on threads other than the main one (the
# horns' threads, the record's reader), and the tool's texts are simple
# enough to read by hand.
for room in "${!level[@]}"; do
  while IFS=: read -r file line _; do
    [ -n "$file" ] || continue
    complain "$file:$line uses QRegularExpression; read the text by hand (its JIT faults on threads under MinGW's Qt)"
  done < <(code_lines 'QRegularExpression' "$room")
done

if [ $failed = 0 ]; then
  echo "check_rooms: the rooms' includes and the $edges links between their targets all point downwards;" \
       "every room has its tests, every include its folder; nothing below the command line throws;" \
       "the protocol's names stay in their rooms; no regular expression in the tool"
fi
exit $failed
