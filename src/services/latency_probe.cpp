#include "latency_probe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <array>
#include <coroutine>
#include <deque>
#include <memory>

namespace {

// Resumes a coroutine from the event loop rather than from inside a signal: the resumed code
// destroys the socket and timer whose signal would otherwise still be running, and a long
// chain of immediate failures must not nest resumptions on the stack.
void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// Failures that happen on this machine before anything reaches the network: no figure.
bool isLocalFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::SocketResourceError:
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::SocketAddressNotAvailableError:
    case QAbstractSocket::AddressInUseError:
        return true;
    default:
        return false;
    }
}

enum class Outcome { Connected, Failed, TimedOut };

// co_await a ConnectWait: until the socket connects, fails, or the time-out passes.
class ConnectWait final {
public:
    ConnectWait(QTcpSocket &socket, std::chrono::milliseconds timeout,
                const QElapsedTimer &stopwatch)
        : m_socket(socket), m_timeout(timeout), m_stopwatch(stopwatch)
    {}
    ConnectWait(const ConnectWait &) = delete;
    ConnectWait &operator=(const ConnectWait &) = delete;

    // The awaiter only points here, so that the compiler may copy it freely.
    struct Awaiter {
        ConnectWait *wait;
        bool await_ready() { return wait->ready(); }
        void await_suspend(std::coroutine_handle<> handle) { wait->suspend(handle); }
        std::pair<Outcome, qint64> await_resume() const
        {
            return {wait->m_outcome, wait->m_elapsedMs};
        }
    };
    Awaiter operator co_await() & { return Awaiter{this}; }

private:
    bool ready()
    {
        // The attempt may already have ended inside connectToHost.
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            settle(Outcome::Connected);
        else if (m_socket.state() == QAbstractSocket::UnconnectedState)
            settle(Outcome::Failed);
        return m_settled;
    }

    void suspend(std::coroutine_handle<> handle)
    {
        m_handle = handle;
        m_connections[0] = QObject::connect(&m_socket, &QAbstractSocket::connected, &m_timer,
                                            [this] { finish(Outcome::Connected); });
        m_connections[1] = QObject::connect(&m_socket, &QAbstractSocket::errorOccurred, &m_timer,
                                            [this] { finish(Outcome::Failed); });
        QObject::connect(&m_timer, &QTimer::timeout, [this] { finish(Outcome::TimedOut); });
        m_timer.setSingleShot(true);
        // A coarse timer may fire up to 5 % early, which would turn "no answer" into a figure
        // just below the threshold.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(m_timeout);
    }

    void settle(Outcome outcome)
    {
        m_settled = true;
        m_outcome = outcome;
        m_elapsedMs = m_stopwatch.elapsed();
    }

    void finish(Outcome outcome)
    {
        if (m_settled)
            return;
        settle(outcome);
        for (const auto &connection : m_connections)
            QObject::disconnect(connection);
        m_timer.stop();
        resumeLater(m_handle);
    }

    QTcpSocket &m_socket;
    std::chrono::milliseconds m_timeout;
    const QElapsedTimer &m_stopwatch;
    QTimer m_timer;
    std::array<QMetaObject::Connection, 2> m_connections;
    std::coroutine_handle<> m_handle;
    bool m_settled = false;
    Outcome m_outcome = Outcome::Failed;
    qint64 m_elapsedMs = 0;
};

} // namespace

struct LatencyProber::Shared : std::enable_shared_from_this<Shared> {
    explicit Shared(Settings s) : settings(s) {}

    Settings settings;
    // The prober is gone: attempts that have not begun never begin.
    bool closed = false;
    int active = 0; // places taken by attempts under way
    std::deque<std::coroutine_handle<>> waiting;
    bool turnScheduled = false;
    int openSockets = 0;
    int peakOpenSockets = 0;

    int places() const { return std::max(1, settings.maxConcurrent); }

    // co_await PlaceWait{shared}: one of the maxConcurrent places for an attempt, given out
    // in a later turn of the event loop, never inside the call that asks for it.
    struct PlaceWait {
        Shared &shared;
        bool await_ready() { return false; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            shared.waiting.push_back(handle);
            shared.scheduleTurn();
        }
        void await_resume() {}
    };

    void scheduleTurn()
    {
        if (turnScheduled || waiting.empty() || (!closed && active >= places()))
            return;
        turnScheduled = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self = shared_from_this()] { self->runTurn(); },
            Qt::QueuedConnection);
    }

    // Begins up to startsPerTurn waiting attempts, as places allow; the rest wait for the
    // next turn or the next free place. Once closed, every waiting attempt ends at once.
    void runTurn()
    {
        turnScheduled = false;
        int budget = std::max(1, settings.startsPerTurn);
        while (!waiting.empty() && (closed || (budget > 0 && active < places()))) {
            const auto next = waiting.front();
            waiting.pop_front();
            ++active;
            --budget;
            next.resume();
        }
        scheduleTurn();
    }

    void release()
    {
        --active;
        scheduleTurn();
    }

    void socketOpened()
    {
        ++openSockets;
        peakOpenSockets = std::max(peakOpenSockets, openSockets);
    }
};

LatencyProber::LatencyProber(Settings settings) : m_shared(std::make_shared<Shared>(settings)) {}

LatencyProber::~LatencyProber()
{
    m_shared->closed = true;
    m_shared->scheduleTurn();
}

int LatencyProber::openSockets() const
{
    return m_shared->openSockets;
}

int LatencyProber::peakOpenSockets() const
{
    return m_shared->peakOpenSockets;
}

QCoro::Task<std::optional<qint64>> LatencyProber::measure(QString address)
{
    // Everything used after a wait is owned by this frame: the prober may be gone by then.
    const std::shared_ptr<Shared> shared = m_shared;

    if (address.isEmpty())
        co_return std::nullopt;

    co_await Shared::PlaceWait{*shared};
    struct Place {
        Shared &shared;
        ~Place() { shared.release(); }
    } place{*shared};
    if (shared->closed)
        co_return std::nullopt;

    // A server may be given by name: the socket resolves it, and the lookup counts inside
    // the time limit like the rest of the attempt.
    QHostAddress literal;
    const bool isLiteral = literal.setAddress(address);

    QTcpSocket socket;
    QElapsedTimer stopwatch;
    stopwatch.start();
    shared->socketOpened();
    if (isLiteral)
        socket.connectToHost(literal, shared->settings.port);
    else
        socket.connectToHost(address, shared->settings.port);
    ConnectWait connectWait(socket, shared->settings.timeout, stopwatch);
    const auto [outcome, elapsedMs] = co_await connectWait;
    const QAbstractSocket::SocketError error = socket.error();
    // Drop the connection (or the attempt) in both directions without sending anything.
    socket.abort();
    --shared->openSockets;

    if (outcome == Outcome::Connected)
        co_return elapsedMs;
    if (outcome == Outcome::Failed && isLocalFailure(error))
        co_return std::nullopt;
    // A name nobody can resolve is as unreachable as a server that never answers; its quick
    // failure must not read as a fast server.
    if (outcome == Outcome::Failed && error == QAbstractSocket::HostNotFoundError)
        co_return -1;
    if (elapsedMs >= shared->settings.noAnswer.count())
        co_return -1;
    co_return elapsedMs;
}
