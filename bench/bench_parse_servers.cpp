// Decoding a large server-list reply: the body bytes through the same decoding and record
// building that ApiService::fetchServers uses, without the network.
#include "services/api_service.h"

#include <QByteArray>
#include <benchmark/benchmark.h>

namespace {

// The values are derived from i by remainders, so the same count gives the same bytes in every
// run. Entry 1, for example, is "Germany #1" with id 2, a bare port 51820, load "1" and is_premium
// false.
QByteArray serverListReply(int count)
{
    static const char *const countries[][3] = {
        {"Spain", "es", "Madrid"},
        {"Germany", "DE", "Frankfurt"},
        {"United States", "US", "Miami"},
        {"Japan", "jp", "Tokyo"},
        {"Brazil", "BR", "S\xc3\xa3o Paulo"},
        {"Switzerland", "CH", "Z\xc3\xbcrich"},
    };
    QByteArray body = R"({"success":true,"data":[)";
    // This sets capacity only, 2.6 MB for 10,000 entries, so that appending seldom has to move the
    // text.
    body.reserve(count * 260);
    for (int i = 0; i < count; ++i) {
        const auto &country = countries[i % 6];
        if (i > 0)
            body += ',';
        // The backend mixes numbers and numeric strings; both forms are exercised.
        body += R"({"id":)" + QByteArray::number(i + 1);
        body += R"(,"name":")" + QByteArray(country[0]) + " #" + QByteArray::number(i) + '"';
        body += R"(,"country":")" + QByteArray(country[0]) + '"';
        body += R"(,"country_code":")" + QByteArray(country[1]) + '"';
        body += R"(,"city":")" + QByteArray(country[2]) + '"';
        // Entry 300 gets 198.51.1.44. Addresses repeat only from entry 65,536 on.
        body += R"(,"ip_address":"198.51.)" + QByteArray::number(i / 256 % 256) + '.' +
                QByteArray::number(i % 256) + '"';
        body += R"(,"port":)" + (i % 2 ? QByteArray("51820") : QByteArray("\"51820\""));
        body += R"(,"protocol":"udp","ping":)" + QByteArray::number(10 + i % 190);
        body += R"(,"load":")" + QByteArray::number(i % 100) + '"';
        // Every third entry is premium, while the port changes form every second one, so six
        // entries in a row cover all four pairings of the two.
        body += R"(,"is_premium":)" + (i % 3 == 0 ? QByteArray("\"1\"") : QByteArray("false"));
        body += R"(,"connected_users":)" + QByteArray::number(i % 120) + '}';
    }
    body += "]}";
    return body;
}

void BM_ParseServerList(benchmark::State &state)
{
    // Built ahead of the loop, so that composing the text is not timed.
    const QByteArray reply = serverListReply(int(state.range(0)));
    const QByteArray contentType = "application/json";
    for (auto _ : state) {
        // The list is destroyed at the end of each pass, so releasing the records is part of the
        // measured time.
        const QList<VpnServer> servers = ApiService::serverListFromReply(reply, contentType);
        if (servers.size() != state.range(0))
            state.SkipWithError("wrong server count");
        benchmark::DoNotOptimize(servers.constData());
    }
    state.counters["reply_bytes"] = double(reply.size());
    // Makes the item rate servers decoded per second, not replies per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_ParseServerList)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
