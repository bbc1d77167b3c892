# shellcheck shell=bash
# Local WireGuard servers in network namespaces, for the end-to-end tests and the demo.
# Sourced, not run. Needs root, /dev/net/tun, iproute2, wireguard-tools and wireguard-go.
#
# Everything made here is recorded, and netns_teardown removes it all again: the processes
# started in the namespaces, the namespaces (their interfaces go with them) and the control
# sockets wireguard-go leaves in /run/wireguard when it is killed.

NETNS_MADE=()    # namespaces made by netns_add, in order
NETNS_SOCKETS=() # wireguard-go control sockets of the servers started here

# Prints what is missing for namespaces with WireGuard and returns 1; returns 0 when all
# is there.
netns_missing() {
  local missing=()
  [ "$(id -u)" -eq 0 ] || missing+=("root rights")
  [ -c /dev/net/tun ] || missing+=("/dev/net/tun")
  local program
  for program in ip wg wg-quick wireguard-go; do
    command -v "$program" >/dev/null 2>&1 || missing+=("$program")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "${missing[*]}"
    return 1
  fi
  return 0
}

# netns_add NAME: a fresh namespace with its loopback up. One left by an earlier run that
# died is removed first.
netns_add() {
  local name=$1
  if ip netns list | grep -qw -- "$name"; then
    netns_kill_processes "$name"
    ip netns delete "$name"
  fi
  ip netns add "$name"
  NETNS_MADE+=("$name")
  ip -n "$name" link set lo up
}

# netns_link NS_A IF_A ADDRESS_A NS_B IF_B ADDRESS_B: a veth pair between two namespaces,
# addresses in CIDR form. An empty NS_A means the namespace this script runs in.
netns_link() {
  local ns_a=$1 if_a=$2 addr_a=$3 ns_b=$4 if_b=$5 addr_b=$6
  if [ -n "$ns_a" ]; then
    ip link add "$if_a" netns "$ns_a" type veth peer name "$if_b" netns "$ns_b"
    ip -n "$ns_a" address add "$addr_a" dev "$if_a"
    ip -n "$ns_a" link set "$if_a" up
  else
    ip link add "$if_a" type veth peer name "$if_b" netns "$ns_b"
    ip address add "$addr_a" dev "$if_a"
    ip link set "$if_a" up
  fi
  ip -n "$ns_b" address add "$addr_b" dev "$if_b"
  ip -n "$ns_b" link set "$if_b" up
}

# netns_wg_server NS INTERFACE PORT ADDRESS KEY_FILE LOG_FILE: a WireGuard server in the
# namespace (wireguard-go, listening on PORT, tunnel address ADDRESS in CIDR form, private
# key from KEY_FILE, made when missing). Peers are added later by the service. Sets
# NETNS_PUBLIC_KEY to the server's public key (not printed: call it outside $(...), so the
# records above stay in this shell).
netns_wg_server() {
  local ns=$1 interface=$2 port=$3 address=$4 key_file=$5 log_file=$6
  if [ ! -s "$key_file" ]; then
    (umask 077 && wg genkey > "$key_file")
  fi
  # In the foreground (-f), so the process ends with its namespace's processes.
  ip netns exec "$ns" wireguard-go -f "$interface" > "$log_file" 2>&1 &
  NETNS_SOCKETS+=("/run/wireguard/$interface.sock")
  local tries=0
  until ip -n "$ns" link show "$interface" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      echo "wireguard-go did not make $interface in $ns; its log:" >&2
      cat "$log_file" >&2
      return 1
    fi
    sleep 0.05
  done
  ip netns exec "$ns" wg set "$interface" listen-port "$port" private-key "$key_file"
  ip -n "$ns" address add "$address" dev "$interface"
  ip -n "$ns" link set "$interface" up
  # shellcheck disable=SC2034 # read by the scripts that source this one
  NETNS_PUBLIC_KEY=$(wg pubkey < "$key_file")
}

# netns_kill_processes NS: ends every process in the namespace, politely first.
netns_kill_processes() {
  local ns=$1 pids tries=0
  pids=$(ip netns pids "$ns" 2>/dev/null || true)
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086 # one pid per word
  kill -TERM $pids 2>/dev/null || true
  while [ -n "$(ip netns pids "$ns" 2>/dev/null || true)" ] && [ $tries -lt 20 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  pids=$(ip netns pids "$ns" 2>/dev/null || true)
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

# netns_teardown: removes everything netns_add and netns_wg_server made, newest first.
# Safe to call more than once.
netns_teardown() {
  local i ns
  for ((i = ${#NETNS_MADE[@]} - 1; i >= 0; i--)); do
    ns=${NETNS_MADE[i]}
    netns_kill_processes "$ns"
    ip netns delete "$ns" 2>/dev/null || true
  done
  NETNS_MADE=()
  local socket
  for socket in "${NETNS_SOCKETS[@]}"; do
    rm -f "$socket"
  done
  NETNS_SOCKETS=()
}
