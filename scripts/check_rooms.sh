#!/usr/bin/env bash
# The rooms of the source tree and the direction of their arrows: a room
# uses only itself and the rooms below it, so that the folders form no
# cycle. Checked two ways: every #include "room/..." of the project's own
# sources, and every link between the project's targets in the build's own
# target graph (cmake --graphviz).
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

if [ $failed = 0 ]; then
  echo "check_rooms: the rooms' includes and the $edges links between their targets all point downwards"
fi
exit $failed
