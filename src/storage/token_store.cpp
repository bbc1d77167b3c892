#include "token_store.h"

#include "core/diagnostics.h"
#include "models/json_text.h"
#include "services/child_process.h"
#include "storage/credential_helper.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QVariant>
#include <utility>

namespace {

// The entry's key inside the service; one token per service.
const QString TokenKey = QStringLiteral("auth_token");
// The members of the entry's text.
constexpr QLatin1StringView UserIdKey{"user_id"};
constexpr QLatin1StringView TokenField{"token"};

QString &helperOverride()
{
    static QString path;
    return path;
}

// velmora-credentials, installed beside this program.
QString helperProgram()
{
    if (!helperOverride().isEmpty())
        return helperOverride();
    return QCoreApplication::applicationDirPath() + u'/' +
           QStringLiteral(VELMORA_CREDENTIAL_HELPER);
}

// What the credential store answered to one operation.
struct StoreAnswer {
    // QtKeychain's error code; nullopt when its program gave none (it could not be run, or it
    // ended abnormally).
    std::optional<int> status;
    QString text; // the entry's text, after a read that found one
    QString why;  // what went wrong, for the diagnostic

    bool done() const { return status == CredentialHelper::Done; }
    bool notFound() const { return status == CredentialHelper::EntryNotFound; }
};

// Runs the credential store's program for one operation on the token's entry. No time limit:
// the store may be waiting for the user to unlock it.
QCoro::Task<StoreAnswer> askStore(CredentialHelper::Operation operation, QString service,
                                  std::optional<QByteArray> input = std::nullopt)
{
    const QString program = helperProgram();
    const QStringList arguments{QString(CredentialHelper::operationName(operation)),
                                std::move(service), TokenKey};
    const ChildProcessResult result =
        co_await runChildProcess(program, arguments, std::nullopt, std::nullopt, std::move(input));
    StoreAnswer answer;
    const QString name = QFileInfo(program).fileName();
    if (!result.started) {
        answer.why = QStringLiteral("%1 could not be run: %2").arg(name, result.errorText);
    } else if (!result.exitedNormally()) {
        answer.why = QStringLiteral("%1 ended abnormally").arg(name);
    } else {
        answer.status = result.exitCode;
        if (answer.done())
            answer.text = result.standardOutput;
        else
            answer.why = QStringLiteral("error %1: %2")
                             .arg(result.exitCode)
                             .arg(result.standardError.trimmed());
    }
    co_return answer;
}

// The entry's text: {"user_id":N,"token":"..."}, so the token and its account are written and
// replaced as one.
QString encode(const TokenStore::Entry &entry)
{
    JsonText::ObjectWriter writer;
    if (entry.userId)
        writer.addInteger(UserIdKey, *entry.userId);
    writer.addText(TokenField, entry.token);
    return QString::fromUtf8(writer.toJson());
}

// Reads what encode() wrote. Any other text (an older client's bare token, a damaged entry)
// gives an entry of no known account that holds no token to send.
TokenStore::Entry decode(const QString &text)
{
    TokenStore::Entry entry;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return entry;
    const QJsonObject object = document.object();
    const QJsonValue token = object.value(TokenField);
    if (token.isString())
        entry.token = token.toString();
    // Only an integer literal, as encode() writes it.
    const QVariant userId = object.value(UserIdKey).toVariant();
    if (userId.typeId() == QMetaType::LongLong)
        entry.userId = userId.toLongLong();
    return entry;
}

} // namespace

void TokenStore::useHelperProgram(QString path)
{
    helperOverride() = std::move(path);
}

TokenStore::TokenStore(QString service, Backend backend, QObject *parent)
    : QObject(parent), m_service(std::move(service)), m_backend(backend)
{}

QCoro::Task<std::optional<TokenStore::Entry>> TokenStore::readEntry()
{
    // Returned as a copy: QCoro 0.8 moves from an lvalue given to co_return, which would
    // empty the member.
    if (m_backend == Backend::MemoryOnly || m_entryKnown)
        co_return std::optional<Entry>(m_entry);

    QPointer<TokenStore> self(this);
    const quint64 changesBefore = m_changes;
    const StoreAnswer answer = co_await askStore(CredentialHelper::Operation::Read, m_service);
    if (!self)
        co_return std::nullopt;
    if (!answer.done() && !answer.notFound()) {
        fallBackToMemory(answer.why);
        co_return std::optional<Entry>(m_entry);
    }
    std::optional<Entry> entry;
    if (answer.done())
        entry = decode(answer.text);
    // A write or removal that ended while this read ran knows better than the read.
    if (m_changes != changesBefore)
        co_return std::optional<Entry>(m_entry);
    m_entry = entry;
    m_entryKnown = true;
    co_return entry;
}

QCoro::Task<std::optional<QString>> TokenStore::read()
{
    const std::optional<Entry> entry = co_await readEntry();
    if (!entry || entry->token.isEmpty())
        co_return std::nullopt;
    co_return entry->token;
}

QCoro::Task<bool> TokenStore::write(qint64 userId, QString token)
{
    return writeEntry(Entry{userId, std::move(token)});
}

QCoro::Task<bool> TokenStore::write(QString token)
{
    return writeEntry(Entry{std::nullopt, std::move(token)});
}

QCoro::Task<bool> TokenStore::writeEntry(Entry entry)
{
    ++m_changes;
    if (m_backend == Backend::MemoryOnly) {
        m_entry = std::move(entry);
        co_return true;
    }

    QPointer<TokenStore> self(this);
    QByteArray text = encode(entry).toUtf8();
    const StoreAnswer answer =
        co_await askStore(CredentialHelper::Operation::Write, m_service, std::move(text));
    if (!self)
        co_return false;
    if (answer.done()) {
        m_entry = std::move(entry);
        m_entryKnown = true;
        co_return true;
    }

    const QString why = answer.why;
    // An earlier session's entry must not stay behind as if it were current. Best effort: the
    // store that refused the write may refuse this too, and then the account id in that entry
    // still keeps it from being restored for anyone else.
    co_await removeFromKeychain();
    if (!self)
        co_return false;
    fallBackToMemory(why);
    m_entry = std::move(entry);
    co_return true;
}

QCoro::Task<> TokenStore::remove()
{
    ++m_changes;
    m_entry.reset();
    if (m_backend == Backend::MemoryOnly)
        co_return;

    QPointer<TokenStore> self(this);
    const std::optional<QString> failure = co_await removeFromKeychain();
    if (!self)
        co_return;
    if (failure)
        fallBackToMemory(*failure);
    else
        m_entryKnown = true;
}

QCoro::Task<std::optional<QString>> TokenStore::removeFromKeychain()
{
    const StoreAnswer answer = co_await askStore(CredentialHelper::Operation::Delete, m_service);
    if (!answer.done() && !answer.notFound())
        co_return answer.why;
    co_return std::nullopt;
}

void TokenStore::fallBackToMemory(const QString &why)
{
    if (m_backend == Backend::MemoryOnly)
        return;
    m_backend = Backend::MemoryOnly;
    diagnostic(QStringLiteral("Credential store unavailable (%1); the session token is kept "
                              "in memory for this run only")
                   .arg(why));
}
