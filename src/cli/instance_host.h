#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class AppContext;
class QLocalServer;

// The primary instance's side: answers activation requests and runs forwarded commands with
// the command-line client on the desktop client's own state objects, so the commands see and
// change what the window shows.
// It marks the context as outliving its commands (AppContext::outlivesCommands): a sign-in
// forwarded here lasts while the desktop client runs, in memory when no credential store
// answers.
class InstanceHost final : public QObject {
    Q_OBJECT

public:
    InstanceHost(QLocalServer &server, AppContext &context, QObject *parent = nullptr);
    ~InstanceHost() override;

    // The secrets a command will ask for, in order, with their prompts.
    static QStringList secretPrompts(const QStringList &arguments, const QString &language);

signals:
    void activationRequested();

private:
    class Session;

    void accept();

    QLocalServer &m_server;
    AppContext &m_context;
};
