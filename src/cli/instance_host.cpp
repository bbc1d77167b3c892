#include "instance_host.h"

#include "app/app_context.h"
#include "app/instance_connection.h"
#include "cli/command_line_client.h"
#include "l10n/app_localizations.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <deque>
#include <memory>

using namespace std::chrono_literals;
using namespace InstanceChannel;

namespace {

// One caller of the primary instance: an activation request or a forwarded command.
class ForwardedSession final : public QObject {
    Q_OBJECT

public:
    ForwardedSession(QLocalSocket *socket, InstanceHost &host, AppContext &context)
        : QObject(&host), m_host(host), m_context(context),
          m_connection(new InstanceConnection(socket, this))
    {
        connect(m_connection, &InstanceConnection::received, this, &ForwardedSession::onMessage);
        connect(m_connection, &InstanceConnection::closed, this, &ForwardedSession::onClosed);
    }

signals:
    void secretsArrived();

private:
    enum class Step { Waiting, Running, Finished };

    void onMessage(const QJsonObject &message)
    {
        const QString kind = kindOf(message);
        if (m_step == Step::Waiting && kind == QLatin1String("activate")) {
            m_step = Step::Finished;
            emit m_host.activationRequested();
            m_connection->send(doneMessage(CommandLineClient::Success));
            m_connection->close();
        } else if (m_step == Step::Waiting && kind == QLatin1String("run")) {
            m_step = Step::Running;
            run(textsOf(message.value(QStringLiteral("arguments"))));
        } else if (m_step == Step::Running && kind == QLatin1String("secrets") &&
                   m_awaitingSecrets) {
            for (const QString &value : textsOf(message.value(QStringLiteral("values"))))
                m_secrets.push_back(value);
            m_awaitingSecrets = false;
            emit secretsArrived();
        } else if (m_step == Step::Running && kind == QLatin1String("stop")) {
            if (m_client)
                m_client->requestStop();
        }
    }

    void onClosed()
    {
        if (m_step != Step::Running) {
            deleteLater();
            return;
        }
        // The front end is gone (Ctrl-C after a stop, or killed): a foreground connection ends
        // with it, as it would in its own process. Other commands run to their end unheard.
        if (m_client)
            m_client->requestStop();
        if (m_awaitingSecrets) {
            m_awaitingSecrets = false;
            emit secretsArrived();
        }
    }

    QCoro::Task<> run(QStringList arguments)
    {
        QPointer<ForwardedSession> self(this);
        QPointer<AuthProvider> auth(&m_context.auth());
        QPointer<SettingsProvider> settings(&m_context.settings());
        // A launch right after the desktop client's own start waits for its restore, so the
        // command sees the same session as the window.
        while (self && auth && settings && (auth->loading() || !settings->loaded()))
            co_await qCoro(auth.data(), &AuthProvider::changed, 200ms);
        if (!self || !settings)
            co_return;

        const QStringList prompts = InstanceHost::secretPrompts(arguments, settings->language());
        if (!prompts.isEmpty()) {
            QJsonObject request = message(QStringLiteral("prompts"));
            request.insert(QStringLiteral("prompts"), QJsonArray::fromStringList(prompts));
            m_awaitingSecrets = true;
            m_connection->send(request);
            co_await qCoro(this, &ForwardedSession::secretsArrived);
            if (!self)
                co_return;
            if (!m_connection->isOpen()) {
                finish();
                co_return;
            }
        }

        QPointer<InstanceConnection> connection(m_connection);
        CommandLineClient::Io io{[connection](const QString &line) {
                                     if (connection)
                                         connection->send(lineMessage(QStringLiteral("out"), line));
                                 },
                                 [connection](const QString &line) {
                                     if (connection)
                                         connection->send(lineMessage(QStringLiteral("err"), line));
                                 },
                                 [this](const QString &) -> std::optional<QString> {
                                     if (m_secrets.empty())
                                         return std::nullopt;
                                     QString value = std::move(m_secrets.front());
                                     m_secrets.pop_front();
                                     return value;
                                 }};
        m_client = std::make_unique<CommandLineClient>(m_context, std::move(io));
        // Ctrl-C in the desktop client's own terminal is not this command's business.
        m_client->setListensToProcessSignals(false);
        const int status = co_await m_client->run(std::move(arguments));
        if (!self)
            co_return;
        m_connection->send(doneMessage(status));
        finish();
    }

    void finish()
    {
        m_step = Step::Finished;
        m_secrets.clear();
        // Gone once the socket has delivered what is queued and closed (onClosed).
        if (m_connection->isOpen())
            m_connection->close();
        else
            deleteLater();
    }

    InstanceHost &m_host;
    AppContext &m_context;
    InstanceConnection *m_connection;
    Step m_step = Step::Waiting;
    bool m_awaitingSecrets = false;
    std::deque<QString> m_secrets;
    std::unique_ptr<CommandLineClient> m_client;
};

} // namespace

InstanceHost::InstanceHost(QLocalServer &server, AppContext &context, QObject *parent)
    : QObject(parent), m_server(server), m_context(context)
{
    // Only the desktop client answers forwarded commands, and it runs on after each of them.
    m_context.setOutlivesCommands(true);
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceHost::accept);
}

InstanceHost::~InstanceHost() = default;

void InstanceHost::accept()
{
    while (m_server.hasPendingConnections()) {
        QLocalSocket *socket = m_server.nextPendingConnection();
        new ForwardedSession(socket, *this, m_context);
    }
}

QStringList InstanceHost::secretPrompts(const QStringList &arguments, const QString &language)
{
    // The same prompts, in the same order, as the command asks for when it runs on its own.
    const AppLocalizations l(language);
    const QString password = l.password() + QStringLiteral(": ");
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("login"))
        return {password};
    if (arguments.size() >= 3 && arguments.at(0) == QLatin1String("register"))
        return {password, l.confirmPassword() + QStringLiteral(": ")};
    return {};
}

#include "instance_host.moc"
