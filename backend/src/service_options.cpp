#include "service_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace backend {

namespace {

std::optional<qint64> byteCount(const QString &text)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

bool applyConfigFile(const QString &path, ServiceOptions *options, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = QStringLiteral("%1 must hold one JSON object").arg(path);
        return false;
    }
    const QJsonObject config = document.object();
    const std::pair<const char *, QString *> texts[] = {
        {"data_dir", &options->dataDir},
        {"database", &options->database},
        {"database_password_file", &options->databasePasswordFile},
        {"servers", &options->serversFile},
        {"listen", &options->listen},
        {"cert", &options->certFile},
        {"key", &options->keyFile},
        {"public_url", &options->publicUrl},
    };
    for (const auto &[key, target] : texts) {
        const QJsonValue value = config.value(QLatin1String(key));
        if (value.isUndefined())
            continue;
        if (!value.isString()) {
            *error = QStringLiteral("%1: \"%2\" must be a string").arg(path, QLatin1String(key));
            return false;
        }
        *target = value.toString();
    }
    if (config.contains(QStringLiteral("port"))) {
        const qint64 port = config.value(QStringLiteral("port")).toInteger(-1);
        if (port < 0 || port > 65535) {
            *error = QStringLiteral("%1: \"port\" must be 0 to 65535").arg(path);
            return false;
        }
        options->port = int(port);
    }
    if (config.contains(QStringLiteral("free_limit_bytes"))) {
        const qint64 limit = config.value(QStringLiteral("free_limit_bytes")).toInteger(-1);
        if (limit < 0) {
            *error = QStringLiteral("%1: \"free_limit_bytes\" must be a byte count").arg(path);
            return false;
        }
        options->freeLimitBytes = limit;
    }
    return true;
}

} // namespace

QString usageText()
{
    return QStringLiteral(
        "Usage: velmora-service COMMAND [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "Commands:\n"
        "  serve                         run the HTTPS API\n"
        "  init-db                       create the database tables\n"
        "  create-user EMAIL NAME        add an account; the password is read from standard\n"
        "                                input (--premium, --limit BYTES)\n"
        "  list-users                    list the accounts\n"
        "  set-premium EMAIL yes|no      switch an account's plan\n"
        "  set-limit EMAIL BYTES         set a free account's data limit\n"
        "  reset-usage EMAIL             set an account's used data back to 0\n"
        "  list-servers                  check the servers file and show each server\n"
        "\n"
        "Options:\n"
        "  --config FILE                 JSON file with any of the options below\n"
        "  --data-dir DIR                the service's data folder\n"
        "  --database SPEC               sqlite:PATH (default DIR/velmora.sqlite3) or\n"
        "                                postgresql://USER@HOST:PORT/DBNAME\n"
        "  --database-password-file FILE PostgreSQL password (else VELMORA_DB_PASSWORD)\n"
        "  --servers FILE                the servers file\n"
        "  --listen ADDRESS              default 127.0.0.1\n"
        "  --port PORT                   default 8443 (0: any free port)\n"
        "  --cert FILE, --key FILE       PEM certificate (chain) and private key\n"
        "  --free-limit BYTES            data limit of new free accounts (default 1 GiB)\n"
        "  --public-url URL              base of links in outgoing mail\n");
}

bool ServiceOptions::parse(const QStringList &argv, ServiceOptions *options, QString *error,
                           bool *helpShown)
{
    *helpShown = false;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption config(QStringLiteral("config"), {}, QStringLiteral("file"));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), {}, QStringLiteral("dir"));
    const QCommandLineOption database(QStringLiteral("database"), {}, QStringLiteral("spec"));
    const QCommandLineOption passwordFile(QStringLiteral("database-password-file"), {},
                                          QStringLiteral("file"));
    const QCommandLineOption servers(QStringLiteral("servers"), {}, QStringLiteral("file"));
    const QCommandLineOption listen(QStringLiteral("listen"), {}, QStringLiteral("address"));
    const QCommandLineOption port(QStringLiteral("port"), {}, QStringLiteral("port"));
    const QCommandLineOption cert(QStringLiteral("cert"), {}, QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), {}, QStringLiteral("file"));
    const QCommandLineOption freeLimit(QStringLiteral("free-limit"), {}, QStringLiteral("bytes"));
    const QCommandLineOption publicUrl(QStringLiteral("public-url"), {}, QStringLiteral("url"));
    const QCommandLineOption premium(QStringLiteral("premium"));
    const QCommandLineOption limit(QStringLiteral("limit"), {}, QStringLiteral("bytes"));
    parser.addOptions({help, config, dataDir, database, passwordFile, servers, listen, port, cert,
                       key, freeLimit, publicUrl, premium, limit});
    if (!parser.parse(argv)) {
        *error = parser.errorText() + QStringLiteral("\n\n") + usageText();
        return false;
    }
    if (parser.isSet(help) || parser.positionalArguments().isEmpty()) {
        *helpShown = true;
        *error = usageText();
        return false;
    }

    if (parser.isSet(config) && !applyConfigFile(parser.value(config), options, error))
        return false;
    options->command = parser.positionalArguments().first();
    options->arguments = parser.positionalArguments().mid(1);
    for (const auto &[option, target] :
         {std::pair{&dataDir, &options->dataDir}, std::pair{&database, &options->database},
          std::pair{&passwordFile, &options->databasePasswordFile},
          std::pair{&servers, &options->serversFile}, std::pair{&listen, &options->listen},
          std::pair{&cert, &options->certFile}, std::pair{&key, &options->keyFile},
          std::pair{&publicUrl, &options->publicUrl}}) {
        if (parser.isSet(*option))
            *target = parser.value(*option);
    }
    if (parser.isSet(port)) {
        bool ok = false;
        const int value = parser.value(port).toInt(&ok);
        if (!ok || value < 0 || value > 65535) {
            *error = QStringLiteral("--port must be 0 to 65535");
            return false;
        }
        options->port = value;
    }
    if (parser.isSet(freeLimit)) {
        const auto value = byteCount(parser.value(freeLimit));
        if (!value) {
            *error = QStringLiteral("--free-limit must be a byte count");
            return false;
        }
        options->freeLimitBytes = *value;
    }
    if (parser.isSet(limit)) {
        options->limit = byteCount(parser.value(limit));
        if (!options->limit) {
            *error = QStringLiteral("--limit must be a byte count");
            return false;
        }
    }
    options->premium = parser.isSet(premium);
    if (options->dataDir.isEmpty()) {
        options->dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/velmora-service");
    }
    return true;
}

std::optional<DatabaseSettings> ServiceOptions::databaseSettings(QString *error) const
{
    auto settings = DatabaseSettings::parse(database, dataDir, error);
    if (!settings || settings->kind != DatabaseSettings::Kind::Postgres)
        return settings;
    // A password on the command line would show in the process list; prefer these.
    if (!databasePasswordFile.isEmpty()) {
        QFile file(databasePasswordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error =
                QStringLiteral("cannot read %1: %2").arg(databasePasswordFile, file.errorString());
            return std::nullopt;
        }
        settings->password = QString::fromUtf8(file.readLine()).trimmed();
    } else if (qEnvironmentVariableIsSet("VELMORA_DB_PASSWORD")) {
        settings->password = qEnvironmentVariable("VELMORA_DB_PASSWORD");
    }
    return settings;
}

} // namespace backend
