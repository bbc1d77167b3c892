#pragma once

#include <QLatin1StringView>
#include <QString>
#include <optional>

// How the client and velmora-credentials, the small program that holds the credential
// store's libraries, talk: the operation and the entry's service and key as arguments, the
// entry's text on standard input (write) or output (read), QtKeychain's error code as the exit
// status.
namespace CredentialHelper {

enum class Operation { Read, Write, Delete };

// Exit statuses besides QtKeychain's own error codes.
inline constexpr int Done = 0;
inline constexpr int EntryNotFound = 1; // QKeychain::EntryNotFound
inline constexpr int UsageError = 64;

// More than an entry ever holds (a token and an account id); the rest of a longer input or
// output is refused rather than kept.
inline constexpr qsizetype MaxEntryBytes = 64 * 1024;

inline QLatin1StringView operationName(Operation operation)
{
    switch (operation) {
    case Operation::Read:
        return QLatin1StringView("read");
    case Operation::Write:
        return QLatin1StringView("write");
    case Operation::Delete:
        return QLatin1StringView("delete");
    }
    return {};
}

inline std::optional<Operation> operationNamed(const QString &name)
{
    for (const Operation operation : {Operation::Read, Operation::Write, Operation::Delete}) {
        if (name == operationName(operation))
            return operation;
    }
    return std::nullopt;
}

} // namespace CredentialHelper
