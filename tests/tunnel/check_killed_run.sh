#!/usr/bin/env bash
# A run of the real-WireGuard test that is killed (as ctest's time-out kills it) leaves
# nothing behind: no wireguard-go peer, no network namespace.
#
#   check_killed_run.sh PATH_TO_tst_vpn_linux_wireguard
#
# The test is told to stop once its peer is up (VELMORA_WG_TEST_HOLD), then killed with
# SIGKILL, so no clean-up code of its own can run. Exit status 77 (skipped) where the test
# itself cannot run; with VELMORA_REQUIRE_ALL_TESTS=1 that is a failure instead.
set -euo pipefail
test_program=$1

missing=()
[ "$(id -u)" -eq 0 ] || missing+=("root rights")
[ -c /dev/net/tun ] || missing+=("/dev/net/tun")
for program in ip wg wg-quick wireguard-go unshare pgrep; do
  command -v "$program" >/dev/null 2>&1 || missing+=("$program")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "${VELMORA_REQUIRE_ALL_TESTS:-}" = 1 ]; then
    echo "FAIL: cannot run here, and every test must (VELMORA_REQUIRE_ALL_TESTS=1): needs ${missing[*]}"
    exit 1
  fi
  echo "SKIP: needs ${missing[*]}"
  exit 77
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
VELMORA_WG_TEST_HOLD=1 "$test_program" > "$log" 2>&1 &
pid=$!
# The names the run makes carry this pid.
peer_pattern="wireguard-go -f vwgpeer$pid\$"

# wait_for SECONDS WHAT COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
  local tries=$(($1 * 10)) what=$2
  shift 2
  until "$@"; do
    tries=$((tries - 1))
    if [ $tries -le 0 ]; then
      echo "FAIL: timed out waiting for $what; the test's output:"
      cat "$log"
      kill -KILL "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.1
  done
}
peer_running() { pgrep -f "$peer_pattern" >/dev/null; }
peer_gone() { ! peer_running; }
test_running() { kill -0 "$pid" 2>/dev/null; }

wait_for 60 "the test's peer to come up" peer_running
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true

wait_for 10 "the peer to end with the killed test" peer_gone
for ns in "velmora-wgpeer-$pid" "velmora-wgclient-$pid"; do
  if ip netns list | grep -qw -- "$ns"; then
    echo "FAIL: the killed test left the network namespace $ns"
    exit 1
  fi
done
echo "PASS: nothing left by a killed run"
