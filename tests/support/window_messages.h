#pragma once

#include <QRegularExpression>

// Warnings and critical messages while a window test runs, from QML and Qt Quick (a
// TypeError or ReferenceError in a binding, a failed import) or from anywhere else. Each one
// fails the test it came in, unless that test declared it with expect(). The messages still
// print as before.
//
//     WindowMessages::install();                         // the rig does this
//     WindowMessages::expect(QRegularExpression(u"..."_s)); // a test that provokes one
//     ...
//     WindowMessages::check();                           // the rig's teardown does this
namespace WindowMessages {

// Starts recording; later calls do nothing. Call it while Qt Test runs (from init() or a
// rig), so that Qt Test's own handler, which prints, is the one handed the messages on.
void install();

// A message the current test provokes on purpose: it must come (at least once) before the
// next check(), and then it does not fail the test. A message that depends on timing (a
// layout's polish loop, say) may be declared as optional: it need not come.
enum class Expectation { Required, Optional };
void expect(const QRegularExpression &pattern, Expectation kind = Expectation::Required);

// Fails the current test for every message since the last check that no expectation
// matched, and for every expectation that no message met; then starts afresh. Returns
// whether nothing failed.
bool check();

} // namespace WindowMessages
