// Replies from the service as the backend client decodes them: the envelope, the account
// (status reply and sign-in payload), the server list, the single server and the usage reply.
// The first byte picks the Content-Type; the rest is the body. A refusal (AppException or
// another std::exception) is a fine outcome; a crash, a sanitizer report or a hang is not.
// Checked besides: both forms of the server-list decoding agree, and a decoded server that is
// stored (toJsonText) reads back as the same record.

#include "core/app_exception.h"
#include "fuzz_check.h"
#include "models/json_fields.h"
#include "models/json_reader.h"
#include "models/user.h"
#include "models/vpn_server.h"
#include "services/api_service.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

namespace {

template <typename F>
void refusalAllowed(F &&decode)
{
    try {
        decode();
    } catch (const AppException &) {
    } catch (const std::exception &) {
    }
}

// The stored form of a server reads back as the same record.
void checkStoredForm(const VpnServer &server)
{
    const QByteArray stored = server.toJsonText();
    try {
        check(VpnServer::fromJsonText(stored).toJsonText() == stored);
    } catch (const std::exception &) {
        check(false);
    }
}

std::optional<QList<VpnServer>> serversOrRefusal(auto &&decode)
{
    try {
        return decode();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The records read straight from the parser, wherever the replies put them.
void readRecords(JsonReader::Value value)
{
    if (!value.isObject())
        return;
    refusalAllowed([&] { (void)User::fromJson(value); });
    refusalAllowed([&] { checkStoredForm(VpnServer::fromJson(value)); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const QByteArray contentTypes[] = {
        "application/json",
        "application/json; charset=utf-8",
        "application/json; charset=ISO-8859-1",
        "",
    };
    const QByteArray &contentType = contentTypes[data[0] % std::size(contentTypes)];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    (void)ApiService::isUtf8(contentType);
    (void)ApiService::decodeText(body, contentType);

    // The envelope as the operations read it; usage replies hand back "data" (or the whole
    // reply), sign-in replies carry the account under "data"."user".
    std::optional<QJsonObject> envelope;
    refusalAllowed([&] { envelope = ApiService::decodeReply(body, contentType); });
    if (envelope) {
        const QJsonObject payload = envelope->value(QStringLiteral("data")).toObject();
        refusalAllowed([&] { (void)User::fromJson(payload); });
        refusalAllowed(
            [&] { (void)User::fromJson(payload.value(QStringLiteral("user")).toObject()); });
        refusalAllowed([&] { (void)VpnServer::fromJson(payload); });
    }

    refusalAllowed(
        [&] { (void)User::fromJson(ApiService::userStatusFromReply(body, contentType)); });
    refusalAllowed([&] { checkStoredForm(ApiService::serverFromReply(body, contentType)); });

    // The list straight from the text and from the decoded envelope: the same servers, or a
    // refusal from both.
    const auto direct =
        serversOrRefusal([&] { return ApiService::serverListFromReply(body, contentType); });
    if (envelope) {
        const auto viaEnvelope =
            serversOrRefusal([&] { return ApiService::serverListFromReply(*envelope); });
        check(direct.has_value() == viaEnvelope.has_value());
        if (direct && viaEnvelope) {
            check(direct->size() == viaEnvelope->size());
            for (qsizetype i = 0; i < direct->size() && i < viaEnvelope->size(); ++i)
                check(direct->at(i).toJsonText() == viaEnvelope->at(i).toJsonText());
        }
    }
    // Parsed where it lies (a body read with room for the padding, as replies are): the same.
    QByteArray owned;
    owned.reserve(body.size() + JsonReader::ScanPadding);
    owned.append(body);
    const auto inPlace = serversOrRefusal(
        [&] { return ApiService::serverListFromReply(std::move(owned), contentType); });
    check(inPlace.has_value() == direct.has_value());
    if (direct && inPlace) {
        check(direct->size() == inPlace->size());
        for (qsizetype i = 0; i < direct->size() && i < inPlace->size(); ++i)
            check(direct->at(i) == inPlace->at(i));
    }
    if (direct) {
        for (const VpnServer &server : *direct)
            checkStoredForm(server);
    }

    // The records on their own, on whatever the parser takes.
    const JsonReader json(body);
    if (json.ok()) {
        const JsonReader::Value root = json.root();
        readRecords(root);
        const JsonReader::Value payload = root.member(QLatin1StringView("data"));
        readRecords(payload);
        readRecords(payload.member(QLatin1StringView("user")));
        if (payload.isArray()) {
            for (qsizetype i = 0, n = payload.size(); i < n; ++i)
                readRecords(payload.at(i));
        }
    }
    return 0;
}
