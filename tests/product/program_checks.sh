# Sourced by the argument tests: the checks every program of the project passes. Each calls
# `fail MESSAGE`, which the sourcing test defines, and uses the directory in $work.

# check_help_version PROGRAM NAME VERSION: --help exits 0 with its usage on standard output, first
# line "usage: NAME ...", listing --version, and nothing on standard error; --version prints
# "NAME VERSION".
check_help_version() {
  local program=$1 name=$2 version=$3
  "$program" --help >"$work/out" 2>"$work/err" || fail "$name --help did not exit 0"
  [ ! -s "$work/err" ] || fail "$name --help wrote to standard error"
  head -n 1 "$work/out" | grep -q "^usage: $name " || fail "$name --help does not start with its usage"
  grep -q -- "--version" "$work/out" || fail "$name --help does not list --version"
  [ "$("$program" --version)" = "$name $version" ] || fail "$name --version is not \"$name $version\""
}

# check_wrong PROGRAM ARGUMENTS EXPECTED: the program exits 2 before it starts, writes nothing on
# standard output, and the first line of its standard error is EXPECTED. ARGUMENTS are words.
check_wrong() {
  local program=$1 arguments=$2 expected=$3 status=0
  # shellcheck disable=SC2086 # the arguments are words
  timeout 10 "$program" $arguments >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 2 ] || fail "$(basename "$program") $arguments: exit $status, not 2"
  [ ! -s "$work/out" ] || fail "$(basename "$program") $arguments: wrote to standard output"
  [ "$(head -n 1 "$work/err")" = "$expected" ] ||
    fail "$(basename "$program") $arguments: said [$(head -n 1 "$work/err")], not [$expected]"
}
