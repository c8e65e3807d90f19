#!/usr/bin/env bash
# Checks that every include of the library's sources runs down the layers, never up or sideways.
# usage: scripts/check-layers.sh [SRC_DIR]     (default: the src/ beside this script)
#
# The layers, lowest first: this list is the order, and docs/architecture.md draws it. A file may
# include the headers of its own directory (a directory below it counts as its own only when no
# layer names it) and of any lower line; names on one line are neighbours that do not include each
# other. "NAME/*" makes each directory under NAME a neighbour of the others (the drivers do not
# include one another), which still sees the files of NAME itself. "include" is the public
# header, which only the export layer and the life cycle above it see. A directory in no layer
# fails the check, so a new one is placed on purpose.
set -euo pipefail

layers=(
  "heap"
  "platform"
  "base"
  "registry"
  "config channels conns"
  "wrapper drivers drivers/*"
  "include"
  "core"
)

src=${1:-$(dirname "$0")/../src}
cd "$src"

declare -A level parent
for i in "${!layers[@]}"; do
  read -ra names <<<"${layers[$i]}" # split, but not glob: "drivers/*" is a pattern of its own
  for name in "${names[@]}"; do
    if [[ $name == */\* ]]; then
      for dir in "${name%/\*}"/*/; do
        [[ -d $dir ]] || continue
        dir=${dir%/}
        level[$dir]=$i
        parent[$dir]=${name%/\*}
      done
    else
      level[$name]=$i
    fi
  done
done

# The layer a path belongs to: the longest layer name that is a directory prefix of it.
layer_of() {
  local path=$1 best="" name
  [[ $path == */* ]] || { echo include; return; }
  for name in "${!level[@]}"; do
    if [[ $path == "$name"/* && ${#name} -gt ${#best} ]]; then
      best=$name
    fi
  done
  echo "$best"
}

faults=0
while IFS= read -r file; do
  file=${file#./}
  from=$(layer_of "$file")
  if [[ -z $from || $from == include ]]; then
    echo "$file: in no layer of scripts/check-layers.sh"
    faults=$((faults + 1))
    continue
  fi
  while IFS=: read -r line target; do
    to=$(layer_of "$target")
    if [[ -z $to ]]; then
      echo "$file:$line: includes $target, which is in no layer"
      faults=$((faults + 1))
    elif [[ $to != "$from" && $to != "${parent[$from]:-}" && ${level[$to]} -ge ${level[$from]} ]]; then
      echo "$file:$line: includes $target ($to) from $from, which is not below it"
      faults=$((faults + 1))
    fi
  done < <(awk -F'"' '/^[ \t]*#[ \t]*include[ \t]*"/ { print FNR ":" $2 }' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) | sort)

if ((faults > 0)); then
  echo "layers: $faults include(s) out of order"
  exit 1
fi
echo "layers: every include runs down"
