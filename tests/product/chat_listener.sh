# Sourced by the product tests. start_chat_listener CHAT ARGUMENTS DIR starts `CHAT listen ARGUMENTS`
# (words: a binding, "--one-port :5000"; "" gives none, which is the default binding)
# with its output in DIR/listener_out.txt and DIR/listener_err.txt and its input held open on
# file descriptor 3, sets chat_listener to its process id, and waits up to 10 s until it listens.
# Returns 1 when it does not.
start_chat_listener() {
  mkfifo "$3/listener_in"
  # shellcheck disable=SC2086 # the arguments are words
  "$1" listen $2 <"$3/listener_in" >"$3/listener_out.txt" 2>"$3/listener_err.txt" &
  chat_listener=$!
  exec 3>"$3/listener_in"
  for _ in $(seq 100); do
    grep -q listening "$3/listener_err.txt" && return 0
    kill -0 "$chat_listener" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
