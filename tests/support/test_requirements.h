#pragma once

#include <QByteArray>
#include <QTest>
#include <QtGlobal>

// Some tests need what only a prepared machine has: root, /dev/net/tun, WireGuard's programs,
// a D-Bus session with a Secret Service, a tray host, PostgreSQL. Where one is missing, the
// test skips and says what it needed. A run that must be complete (CI sets
// VELMORA_REQUIRE_ALL_TESTS=1) cannot pass that way: there the same reason is a failure.
namespace TestRequirements {

inline bool allTestsRequired()
{
    return qEnvironmentVariableIntValue("VELMORA_REQUIRE_ALL_TESTS") == 1;
}

} // namespace TestRequirements

// Skips the current test function (or, from initTestCase(), the whole executable) with
// reason, a const char * or QByteArray; fails instead when every test is required to run.
#define VELMORA_SKIP(reason)                                                                       \
    do {                                                                                           \
        const QByteArray velmoraSkipReason_(reason);                                               \
        if (TestRequirements::allTestsRequired())                                                  \
            QFAIL(("cannot run here, and every test must (VELMORA_REQUIRE_ALL_TESTS=1): " +        \
                   velmoraSkipReason_)                                                             \
                      .constData());                                                               \
        QSKIP(velmoraSkipReason_.constData());                                                     \
    } while (false)
