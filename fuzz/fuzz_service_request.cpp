// Request bodies as the reference service reads them: the strict object parse, the string
// fields of each endpoint with their account rules, and the raw member texts that usage
// reports read their byte count from. The raw reader walks the text by itself, so it is
// checked against the JSON reader: every member it finds decodes to the parsed value.

#include "account_rules.h"
#include "crypto.h"
#include "fuzz_check.h"
#include "json_envelope.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstddef>
#include <cstdint>

namespace {

void readStrings(const QJsonObject &object)
{
    using namespace backend;
    for (const char *key : {"email", "password", "name", "token"}) {
        json::Reply error;
        const auto value = json::requireString(object, QLatin1String(key), &error);
        if (!value) {
            check(error.status == 400);
            continue;
        }
        (void)rules::emailKey(*value);
        (void)rules::emailProblem(*value);
        (void)rules::passwordProblem(*value);
        (void)rules::nameProblem(*value);
        (void)crypto::looksLikeToken(value->toLatin1());
    }
}

void checkRawMembers(const QByteArray &body, const QJsonObject &object)
{
    using namespace backend;
    const QHash<QString, QByteArray> members = json::rawMembers(body);
    check(members.size() == object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        check(members.contains(it.key()));
        const QByteArray raw = members.value(it.key());
        QJsonParseError parseError;
        const QJsonDocument wrapped = QJsonDocument::fromJson('[' + raw + ']', &parseError);
        check(parseError.error == QJsonParseError::NoError);
        check(wrapped.array().size() == 1);
        check(wrapped.array().first() == it.value());

        if (const auto number = json::nonNegativeIntegerLiteral(raw)) {
            check(*number >= 0);
            check(it.value().isDouble() && it.value().toInteger(-1) == *number);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace backend;
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));

    json::Reply error;
    const auto object = json::parseObject(body, &error);
    if (!object) {
        check(error.status == 400 && !error.body.value(QStringLiteral("success")).toBool());
    } else {
        readStrings(*object);
        checkRawMembers(body, *object);
    }

    // Also used on its own: any text, any member.
    const QHash<QString, QByteArray> members = json::rawMembers(body);
    for (const QByteArray &raw : members)
        (void)json::nonNegativeIntegerLiteral(raw);
    (void)json::nonNegativeIntegerLiteral(body);
    return 0;
}
