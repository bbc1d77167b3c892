// The tunnel configuration from the service, on its way to a program that runs hook keys as
// root: whatever the bytes, no hook key survives, and a DNS text that passes the check is
// written exactly as given. The input is "DNS text NUL configuration"; without a NUL byte
// it is all configuration and the DNS text is empty.

#include "fuzz_check.h"
#include "services/wg_config.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

QStringList linesOf(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineBreak);
}

// The key of a line as wg-quick reads it: comment removed, text before the first '=', trimmed.
QString keyOf(const QString &line)
{
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    const QString stripped = line.left(hash < 0 ? line.size() : hash);
    const qsizetype equals = stripped.indexOf(QLatin1Char('='));
    return equals < 0 ? QString() : stripped.left(equals).trimmed();
}

bool isHook(const QString &key)
{
    for (const char *hook : {"PreUp", "PostUp", "PreDown", "PostDown"}) {
        if (key.compare(QLatin1String(hook), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void checkNoHooks(const QString &text)
{
    for (const QString &line : linesOf(text))
        check(!isHook(keyOf(line)));
}

QString trimBlanks(QString text)
{
    while (!text.isEmpty() &&
           (text.front() == QLatin1Char(' ') || text.front() == QLatin1Char('\t')))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // prepare() prints a diagnostic line for every dropped key; keep the fuzzer's output readable.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::perror("stdout");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype nul = bytes.indexOf('\0');
    const QString dns = nul < 0 ? QString() : QString::fromUtf8(bytes.left(nul));
    const QString config = QString::fromUtf8(nul < 0 ? bytes : bytes.mid(nul + 1));

    const WgConfig::Sanitized sanitized = WgConfig::sanitize(config);
    checkNoHooks(sanitized.text);
    check(!sanitized.text.contains(QLatin1Char('\r')));
    // Sanitising is a fixed point: what it lets through it lets through again unchanged.
    check(WgConfig::sanitize(sanitized.text).text == sanitized.text);
    check(WgConfig::sanitize(sanitized.text).droppedKeys.isEmpty());

    const bool dnsAccepted = !dns.isEmpty() && WgConfig::isDnsAddressList(dns);
    const QString prepared = WgConfig::prepare(config, dns);
    checkNoHooks(prepared);
    if (!dnsAccepted) {
        check(prepared == sanitized.text);
    } else {
        // Line for line the sanitised text, except that every DNS line holds the DNS text.
        const QStringList before = linesOf(sanitized.text);
        const QStringList after = linesOf(prepared);
        check(before.size() == after.size());
        for (qsizetype i = 0; i < before.size() && i < after.size(); ++i) {
            if (keyOf(before[i]) == QLatin1String("DNS"))
                check(after[i] == QStringLiteral("DNS = ") + trimBlanks(dns));
            else
                check(after[i] == before[i]);
        }
    }

    // The rewrite on its own, on the raw text as well.
    if (dnsAccepted)
        checkNoHooks(WgConfig::rewriteDns(sanitized.text, trimBlanks(dns)));
    return 0;
}
