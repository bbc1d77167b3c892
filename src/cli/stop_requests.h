#pragma once

#include <QObject>

// Turns Ctrl-C and SIGTERM (on Windows: Ctrl-C, Ctrl-Break and closing the console) into a
// Qt signal on the event loop, so a foreground connection can take its tunnel down before
// the process ends. One instance at a time.
class StopRequests final : public QObject {
    Q_OBJECT

public:
    explicit StopRequests(QObject *parent = nullptr);
    ~StopRequests() override;

signals:
    void stopRequested();

private:
    void install();
    void uninstall();

    QObject *m_notifier = nullptr; // watches the signal pipe (not on Windows)
};
