// What the WireGuard programs print, as the tunnel drivers read it. Both drivers (wg on Linux,
// wg.exe on Windows) read their programs' answers with the same functions, so one target
// covers both. The first byte picks the exit status; the rest is split at the first NUL into
// standard output and standard error.
//
// The same bytes after the first are also read as what the Linux driver gets from WireGuard
// directly: an answer of the control socket, and a netlink datagram answering a device dump
// (of family NetlinkFamily) or a family lookup.

#include "fuzz_check.h"
#include "services/tunnel_driver.h"
#include "services/tunnel_driver_support.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include "services/wireguard_netlink.h"
#endif

namespace {

constexpr std::uint16_t NetlinkFamily = 0x21;

bool countersValid(const QList<TunnelStats> &peers)
{
    return std::all_of(peers.begin(), peers.end(),
                       [](const TunnelStats &peer) { return peer.rx >= 0 && peer.tx >= 0; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t flags = data[0];
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype nul = bytes.indexOf('\0');

    ChildProcessResult result;
    result.started = (flags & 0x80) == 0;
    result.timedOut = (flags & 0x40) != 0;
    result.crashed = (flags & 0x20) != 0;
    result.exitCode = (flags & 0x10) != 0 ? int(flags & 0x0f) : 0;
    result.standardOutput = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    result.standardError = nul < 0 ? QString() : QString::fromUtf8(bytes.mid(nul + 1));

    const TunnelDriver::State state = TunnelDriverSupport::stateFromShow(result);
    check(result.succeeded() || state == TunnelDriver::State::disconnected);

    const TunnelStats stats = TunnelDriverSupport::statsFromTransfer(result);
    // Counters are byte counts: never negative, zero when the program failed.
    check(stats.rx >= 0 && stats.tx >= 0);
    check(result.succeeded() || stats == TunnelStats{});

    const QString failure = TunnelDriverSupport::failureText(result);
    check(!failure.isEmpty());

    // The control socket's answer: only a complete one is read.
    const qsizetype length = TunnelDriverSupport::deviceTextLength(bytes);
    check(length == -1 || (length > 0 && length <= bytes.size()));
    const auto peers = TunnelDriverSupport::peersFromDeviceText(bytes);
    check(!peers || length == bytes.size());
    if (peers) {
        check(countersValid(*peers));
        const auto stats = TunnelDriverSupport::transferOfPeers(*peers);
        check(stats.has_value() == (peers->size() <= 1));
    }
    if (length > 0)
        TunnelDriverSupport::peersFromDeviceText(QByteArrayView(bytes).first(length));

#ifdef __linux__
    WireGuardNetlink::DeviceDecoder device(NetlinkFamily);
    if (device.feed(bytes) == WireGuardNetlink::Progress::done)
        check(countersValid(device.peers()));
    WireGuardNetlink::FamilyDecoder family;
    const WireGuardNetlink::Progress found = family.feed(bytes);
    check((found == WireGuardNetlink::Progress::done) == family.familyId().has_value());
#endif
    return 0;
}
