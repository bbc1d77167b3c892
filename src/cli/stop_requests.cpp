/*
 * Turns a stop request from the operating system into stopRequested() on the event loop. On
 * Windows the console handler queues the signal; elsewhere the signal handler writes a byte into a
 * pipe, and a socket notifier on the read end empties it and emits. g_instance and g_pipe are
 * shared by the whole process, so a second instance would overwrite the first one's state.
 */
#include "stop_requests.h"

#include <QPointer>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <windows.h>
#else
#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QPointer<StopRequests> g_instance;

#ifdef Q_OS_WIN
BOOL WINAPI onConsoleControl(DWORD)
{
    // Runs on a thread of its own: hand the request to the event loop.
    if (g_instance)
        QMetaObject::invokeMethod(g_instance.data(), &StopRequests::stopRequested,
                                  Qt::QueuedConnection);
    return TRUE;
}
#else
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    // Only async-signal-safe work here: one byte into the pipe the event loop watches.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
}
#endif

} // namespace

StopRequests::StopRequests(QObject *parent) : QObject(parent)
{
    install();
}

StopRequests::~StopRequests()
{
    uninstall();
}

#ifdef Q_OS_WIN
void StopRequests::install()
{
    g_instance = this;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void StopRequests::uninstall()
{
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    g_instance = nullptr;
}
#else
void StopRequests::install()
{
    g_instance = this;
    // O_NONBLOCK lets the drain loop below end on an empty pipe and keeps onSignal() from blocking
    // on a full one. If no pipe can be made, no handler is installed and the signals keep their
    // previous effect.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    m_notifier = notifier;
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Several signals may have arrived since the last turn of the event loop; emptying the
        // pipe folds them into one emission.
        while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
        }
        emit stopRequested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void StopRequests::uninstall()
{
    // The handlers go first, so that no signal writes to a closed descriptor; the notifier goes
    // before the descriptor it watches.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
    for (int &fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    g_instance = nullptr;
}
#endif
