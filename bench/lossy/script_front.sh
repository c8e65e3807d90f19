# The front of the scripts of bench/lossy, sourced with the script's own arguments after it has
# set name, usage and summary (and root, the source tree): defines wrong, which names a wrong
# argument and exits 2, and answers --help and --version in the first argument, which is
# otherwise the zanvo-bench program.
wrong() {
  printf '%s: %s\n(%s --help lists the arguments)\n' "$name" "$1" "$name" >&2
  exit 2
}
case ${1:-} in
--help)
  printf '%s\n%s\n' "$usage" "$summary"
  exit 0
  ;;
--version)
  echo "$name $(sed -n 's/^#define ZANVO_VERSION_STRING "\(.*\)"$/\1/p' "$root/include/zanvo.h")"
  exit 0
  ;;
"" | --*) wrong "the first argument must be the zanvo-bench program" ;;
esac
