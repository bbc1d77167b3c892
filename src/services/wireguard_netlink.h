#pragma once

// Kernel WireGuard answers over generic netlink (family "wireguard"). Linux only: the whole
// file is empty elsewhere, and only Linux builds compile and link it (with libmnl).
#ifdef __linux__

#include "services/tunnel_driver.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

struct nlmsghdr;

namespace WireGuardNetlink {

// How far reading an answer has come after a datagram.
enum class Progress {
    more,   // the answer goes on in the next datagram
    done,   // the answer is complete and well-formed
    failed, // an error answer, or something malformed: the whole answer is unusable
};

// Reads the controller's answer to a family lookup: the numeric id of the family.
class FamilyDecoder final {
public:
    // `sequence` and `portId` are those of the request; 0 accepts any.
    explicit FamilyDecoder(std::uint32_t sequence = 0, std::uint32_t portId = 0);
    Progress feed(QByteArrayView datagram);
    // Set once done.
    std::optional<std::uint16_t> familyId() const { return m_familyId; }

private:
    std::uint32_t m_sequence;
    std::uint32_t m_portId;
    std::optional<std::uint16_t> m_familyId;
};

// Reads the answer to a device dump (WG_CMD_GET_DEVICE): the peers' counters, with a peer
// continued over several messages (when its allowed addresses do not fit one) counted once.
class DeviceDecoder final {
public:
    DeviceDecoder(std::uint16_t familyId, std::uint32_t sequence = 0, std::uint32_t portId = 0);
    Progress feed(QByteArrayView datagram);
    // Each peer's counters in the order the device lists them; complete once done.
    QList<TunnelStats> peers() const;

    // What is known of one peer; public for the parser's callbacks.
    struct Peer {
        QByteArray publicKey;
        std::optional<qint64> rx;
        std::optional<qint64> tx;
    };
    bool addPeer(const Peer &peer);

private:
    std::uint16_t m_familyId;
    std::uint32_t m_sequence;
    std::uint32_t m_portId;
    QList<Peer> m_peers;
    bool m_sawDevice = false;
};

// Starts a generic netlink message at the start of buffer, which holds MNL_SOCKET_BUFFER_SIZE
// zeroed bytes: the netlink header, then the generic one with command and version. Attributes
// follow with libmnl's mnl_attr_put*() on the message returned.
nlmsghdr *startMessage(char *buffer, std::uint16_t type, std::uint16_t flags,
                       std::uint32_t sequence, std::uint8_t command, std::uint8_t version);

// Asks the kernel for the device `interfaceName` and returns each peer's counters.
// std::nullopt when the kernel has no WireGuard (no such family), no such device, any
// failure, or `limit` passing first. Never throws.
QCoro::Task<std::optional<QList<TunnelStats>>> readPeers(QString interfaceName,
                                                         std::chrono::milliseconds limit);

} // namespace WireGuardNetlink

#endif
