// velmora-credentials: one entry of the operating system's credential store (the Secret
// Service on Linux, Windows Credential Manager), read, written or deleted for the desktop
// client through QtKeychain. The client runs this program for each of those rare moments
// (start-up, sign-in, sign-out) instead of loading the store's libraries into its own
// long-running process, where they would stay for the whole session.
//
//   velmora-credentials read SERVICE KEY      prints the entry's text on standard output
//   velmora-credentials write SERVICE KEY     keeps the text read from standard input
//   velmora-credentials delete SERVICE KEY
//
// The exit status is QtKeychain's error code (0 done, 1 no such entry, ...), with its message
// on standard error; 64 for a call of any other form. Plain-text fallbacks stay off: an entry
// is kept in the credential store or not at all.

#include "core/diagnostics.h"
#include "storage/credential_helper.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <qt6keychain/keychain.h>

static_assert(CredentialHelper::EntryNotFound == QKeychain::EntryNotFound);
static_assert(CredentialHelper::Done == QKeychain::NoError);

namespace {

QKeychain::Job *makeJob(CredentialHelper::Operation operation, const QString &service)
{
    switch (operation) {
    case CredentialHelper::Operation::Read:
        return new QKeychain::ReadPasswordJob(service);
    case CredentialHelper::Operation::Write:
        return new QKeychain::WritePasswordJob(service);
    case CredentialHelper::Operation::Delete:
        return new QKeychain::DeletePasswordJob(service);
    }
    return nullptr;
}

// The entry's text, to the end of the input; nullopt when it is longer than
// CredentialHelper::MaxEntryBytes.
std::optional<QByteArray> readInput()
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return QByteArray();
    QByteArray text;
    // A pipe gives its bytes in pieces: read until its end, or until past the limit.
    while (text.size() <= CredentialHelper::MaxEntryBytes) {
        const QByteArray piece = input.read(CredentialHelper::MaxEntryBytes + 1 - text.size());
        if (piece.isEmpty())
            return text;
        text += piece;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const std::optional<CredentialHelper::Operation> operation =
        arguments.size() == 3 ? CredentialHelper::operationNamed(arguments[0]) : std::nullopt;
    if (!operation || arguments[1].isEmpty() || arguments[2].isEmpty()) {
        std::fputs("usage: velmora-credentials read|write|delete SERVICE KEY\n", stderr);
        return CredentialHelper::UsageError;
    }

    // The entry's text first: a refused call ends before any job exists.
    std::optional<QByteArray> text;
    if (*operation == CredentialHelper::Operation::Write) {
        text = readInput();
        if (!text) {
            std::fputs("the entry is too long\n", stderr);
            return CredentialHelper::UsageError;
        }
    }

    // The application owns the job; QtKeychain also deletes a job once it has finished.
    QKeychain::Job *job = makeJob(*operation, arguments[1]);
    job->setParent(&app);
    job->setInsecureFallback(false);
    job->setKey(arguments[2]);
    if (text)
        static_cast<QKeychain::WritePasswordJob *>(job)->setTextData(QString::fromUtf8(*text));

    QObject::connect(job, &QKeychain::Job::finished, &app, [job, operation] {
        if (job->error() == QKeychain::NoError && *operation == CredentialHelper::Operation::Read) {
            const QByteArray text =
                static_cast<QKeychain::ReadPasswordJob *>(job)->textData().toUtf8();
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
        } else if (job->error() != QKeychain::NoError) {
            const QByteArray message = printableText(job->errorString()).toUtf8() + '\n';
            std::fwrite(message.constData(), 1, size_t(message.size()), stderr);
        }
        QCoreApplication::exit(int(job->error()));
    });
    job->start();
    return app.exec();
}
