#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

// Keeps the session token in the operating system's credential store (Windows Credential
// Manager, the Secret Service on Linux), together with the id of the account it was issued
// for, as one entry: a later run restores a token only for that account. When no credential
// store answers, the entry lives in memory for this run only; it is never written anywhere in
// plain text.
//
// The entry is read from the store once a run and then kept here, with what this object writes
// to it; a run of the client is the only writer of its entry (command-line use goes to the
// desktop client while one runs).
//
// The store is reached through velmora-credentials, a small program beside the client's
// executable that does each read, write or delete with QtKeychain and ends: the store's
// libraries (several megabytes, with a thread of their own) then never stay loaded in the
// client's long-running process.
class TokenStore final : public QObject {
    Q_OBJECT

public:
    enum class Backend {
        Keychain,   // the OS credential store, memory when none answers
        MemoryOnly, // this run only (tests that are not about the keychain)
    };

    // What the entry holds.
    struct Entry {
        // The account the token belongs to; none in an entry that does not say (one written
        // by an older client, or by write(token) alone).
        std::optional<qint64> userId;
        QString token; // empty when the entry holds none
    };

    explicit TokenStore(QString service = QStringLiteral("VelmoraVPN"),
                        Backend backend = Backend::Keychain, QObject *parent = nullptr);

    // The entry, or std::nullopt when there is none.
    QCoro::Task<std::optional<Entry>> readEntry();
    // The token alone, as requests send it; std::nullopt when none is stored.
    QCoro::Task<std::optional<QString>> read();
    // Keeps userId's token as one entry, replacing any earlier one. True when it is kept: in
    // the credential store, or in memory after a fallback (usesKeychain() tells which). When
    // the credential store refuses the write, its earlier entry is removed if it still can
    // be, so it does not outlive the session that replaced it.
    QCoro::Task<bool> write(qint64 userId, QString token);
    // A token of no known account: requests send it, but no restore accepts it. For talking
    // to the service without a session.
    QCoro::Task<bool> write(QString token);
    QCoro::Task<> remove();

    // False once the credential store failed to answer and the memory fallback took over.
    bool usesKeychain() const { return m_backend == Backend::Keychain; }

    // Runs `path` as the credential store's program from now on, instead of the one beside
    // the executable: for programs that are not installed with it (the tests).
    static void useHelperProgram(QString path);

private:
    QCoro::Task<bool> writeEntry(Entry entry);
    // Deletes the credential store's entry; what went wrong when the store did not answer.
    QCoro::Task<std::optional<QString>> removeFromKeychain();
    void fallBackToMemory(const QString &why);

    QString m_service;
    Backend m_backend;
    // The entry: the only copy once in memory, else what the credential store holds, as read
    // or written this run (m_entryKnown). The token goes with every request; the store is
    // asked once.
    std::optional<Entry> m_entry;
    bool m_entryKnown = false;
    quint64 m_changes = 0; // writes and removals started
};
