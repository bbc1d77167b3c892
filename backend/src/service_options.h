#pragma once

#include "account_rules.h"
#include "database.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace backend {

// Settings shared by `serve` and the admin commands: a JSON config file (--config) first,
// then the command line on top.
struct ServiceOptions {
    QString command;
    QStringList arguments; // the command's positional arguments

    QString dataDir;
    QString database;             // sqlite:PATH, a path, or postgresql://USER@HOST:PORT/DB
    QString databasePasswordFile; // else VELMORA_DB_PASSWORD, else the URL's password
    QString serversFile;
    QString listen = QStringLiteral("127.0.0.1");
    int port = 8443;
    QString certFile;
    QString keyFile;
    qint64 freeLimitBytes = 1073741824;
    QString publicUrl; // default https://localhost:<port>
    // What one connection may send and how long it may stall (serve).
    qint64 maxBodyBytes = 64 * 1024;
    qint64 maxHeadBytes = 16 * 1024;
    int handshakeTimeoutSeconds = 10;
    int idleTimeoutSeconds = 30;
    int requestTimeoutSeconds = 30;
    rules::Limits limits;

    bool premium = false;        // create-user --premium
    std::optional<qint64> limit; // create-user --limit

    // Fills *options, or answers false with the message in *error (help text included).
    static bool parse(const QStringList &argv, ServiceOptions *options, QString *error,
                      bool *helpShown);
    std::optional<DatabaseSettings> databaseSettings(QString *error) const;
};

QString usageText();

} // namespace backend
