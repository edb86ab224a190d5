# Runs commands as root on raw sockets or as a user on ping sockets, in the
# namespace the caller is in (as root); sourced, not run.
#
#   socket_kind root|user   sets ping_group_range for the kind, and `as`: the
#                           words to put before a command ("${as[@]}" CMD)
socket_kind() {
  as=()
  if [ "$1" = user ]; then
    echo "0 2147483647" >/proc/sys/net/ipv4/ping_group_range
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  else
    # Closed: even root gets a raw socket.
    echo "1 0" >/proc/sys/net/ipv4/ping_group_range
  fi
}
