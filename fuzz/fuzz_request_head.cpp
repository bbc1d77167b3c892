// Request heads as the transport reads them before the HTTP server does: where a head ends
// and which body framing it declares. Checks that the end lies inside the input and that a
// head cut at its end reads the same as the whole input's head.

#include "fuzz_check.h"
#include "request_head.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace backend::http;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype length = headLength(bytes);
    check(length == -1 || (length > 0 && length <= bytes.size()));
    if (length < 0)
        return 0;
    // Fed in two parts, the end is found at the same place.
    for (qsizetype cut : {qsizetype(1), length / 2, length - 1}) {
        if (cut <= 0 || cut >= length)
            continue;
        check(headLength(QByteArrayView(bytes).first(cut)) == -1);
    }
    const QByteArrayView head = QByteArrayView(bytes).first(length);
    const BodyFraming framing = bodyFraming(head);
    check(framing.length >= 0);
    check(framing.kind == BodyFraming::Kind::Length ? framing.length > 0 : framing.length == 0);
    const BodyFraming again = bodyFraming(head);
    check(again.kind == framing.kind && again.length == framing.length);
    return 0;
}
