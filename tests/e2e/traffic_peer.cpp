// Makes a known amount of traffic through a tunnel for the end-to-end runs.
//
//   traffic_peer serve ADDRESS PORT     answers each connection: reads a byte count on one
//                                       line, sends that many bytes, closes; runs until killed
//   traffic_peer fetch ADDRESS PORT N   asks the server for N bytes; prints how many came and
//                                       exits 0 when all of them did
//
// Both ends give up after a few seconds of silence, so a broken tunnel fails a run instead
// of hanging it.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Serves and fetches a counted stream of filler bytes over IPv4 TCP. The client sends a decimal
// count and a newline; the server sends that many bytes and closes, and this close is how fetch
// knows the answer is over. Connections are served one after another, so a slow client holds up
// the next. Both ends check the count against this limit. The exit code is 2 for bad arguments and
// 1 for a network failure or a wrong byte count.
constexpr long long MaxBytes = 64LL * 1024 * 1024;
// Limits each single wait, not the whole transfer: a slow stream may take longer as long as bytes
// keep moving.
constexpr int SilenceSeconds = 5;

int usage()
{
    std::fputs("usage: traffic_peer serve ADDRESS PORT | fetch ADDRESS PORT BYTES\n", stderr);
    return 2;
}

// Takes a dotted IPv4 address, not a host name, since inet_pton resolves nothing. A port text
// without a leading number becomes 0 and is refused by the range check.
bool parseAddress(const char *address, const char *port, sockaddr_in &out)
{
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    const long number = std::strtol(port, nullptr, 10);
    if (number <= 0 || number > 65535 || inet_pton(AF_INET, address, &out.sin_addr) != 1)
        return false;
    out.sin_port = htons(static_cast<uint16_t>(number));
    return true;
}

// A blocking send or recv that runs into the limit returns -1, which the loops here treat as the
// end of the connection.
void limitSilence(int fd)
{
    const timeval limit{SilenceSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return; otherwise SIGPIPE
        // would end the server. One send may take only part of the data, hence the loop.
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

void answer(int connection)
{
    limitSilence(connection);
    std::string request;
    char c = 0;
    // Stops at the newline, at 32 characters, or when the client closes or falls silent. With
    // nothing received the count parses as 0 and no bytes are sent.
    while (request.size() < 32 && recv(connection, &c, 1, 0) == 1 && c != '\n')
        request += c;
    long long remaining = std::strtoll(request.c_str(), nullptr, 10);
    if (remaining < 0 || remaining > MaxBytes)
        return;
    char block[16384];
    std::memset(block, 'v', sizeof block);
    while (remaining > 0) {
        // For 40000 bytes the chunks are 16384, 16384 and 7232.
        const size_t chunk = remaining < static_cast<long long>(sizeof block)
                                 ? static_cast<size_t>(remaining)
                                 : sizeof block;
        if (!sendAll(connection, block, chunk))
            return;
        remaining -= static_cast<long long>(chunk);
    }
}

int serve(const sockaddr_in &address)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    // Lets a restarted server bind the same port while old connections are still in TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::fprintf(stderr, "traffic_peer: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    // Printed once listen has succeeded, so whoever waits for this line can connect right away.
    // The flush matters because stdout is fully buffered when it goes to a pipe.
    std::fputs("listening\n", stdout);
    std::fflush(stdout);
    for (;;) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        answer(connection);
        // Closes on every path out of answer, including a refused count, which the client then
        // sees as 0 bytes.
        close(connection);
    }
}

int fetch(const sockaddr_in &address, long long wanted)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, because on Linux the send time-out also bounds the wait for a
    // connection.
    limitSilence(fd);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "traffic_peer: cannot connect: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string request = std::to_string(wanted) + '\n';
    if (!sendAll(fd, request.data(), request.size()))
        return 1;
    long long received = 0;
    char block[16384];
    for (;;) {
        const ssize_t got = recv(fd, block, sizeof block, 0);
        // An orderly close and a time-out both end the loop; the total decides afterwards whether
        // the fetch succeeded.
        if (got <= 0)
            break;
        received += got;
    }
    close(fd);
    std::printf("%lld\n", received);
    return received == wanted ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Guarantees that argv[2] and argv[3] exist; the exact count for each mode is checked below.
    if (argc < 4)
        return usage();
    sockaddr_in address{};
    if (!parseAddress(argv[2], argv[3], address))
        return usage();
    if (std::strcmp(argv[1], "serve") == 0 && argc == 4)
        return serve(address);
    if (std::strcmp(argv[1], "fetch") == 0 && argc == 5) {
        const long long wanted = std::strtoll(argv[4], nullptr, 10);
        // A number too big for long long is clamped by strtoll to the largest value, so it fails
        // this check too.
        if (wanted < 0 || wanted > MaxBytes)
            return usage();
        return fetch(address, wanted);
    }
    return usage();
}
