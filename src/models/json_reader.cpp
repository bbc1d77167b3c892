#include "json_reader.h"

#include <QLocale>
#include <cstddef>
#include <cstring>
#include <functional>

// RapidJSON scans strings and white space 16 bytes at a time with SSE2 (every x86-64 has it).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

using namespace Qt::StringLiterals;

namespace {

using Node = rapidjson::Value;

// RapidJSON's recursive parser is a tenth faster than its iterative one on a catalogue. Its
// recursion stays bounded: the handler refuses an array or object deeper than MaxDepth before
// RapidJSON descends into it, so at most MaxDepth + 1 levels of its frames are ever on the stack.
// Parsing in place leaves the strings in the reader's own copy of the text instead of copying
// each one out, and lets RapidJSON scan with SSE2 (it does only for plain character buffers).
constexpr unsigned ParseFlags = rapidjson::kParseInsituFlag;
// The encoding check refuses invalid UTF-8 instead of passing it on. It is slow, so it runs
// only when Qt's (much faster) check of the whole text has found a fault: both follow
// RFC 3629, and RapidJSON's then tells what and where.
constexpr unsigned ValidatingParseFlags = ParseFlags | rapidjson::kParseValidateEncodingFlag;

const Node *node(const void *handle)
{
    return static_cast<const Node *>(handle);
}

QUtf8StringView textOf(const Node &value)
{
    return QUtf8StringView(value.GetString(), qsizetype(value.GetStringLength()));
}

// Hands every parse event on to the document, refusing two things RapidJSON lets through:
// nesting deeper than MaxDepth, and a lone surrogate escape such as "\udc00", which RapidJSON
// writes out as the three bytes of an encoded surrogate (ED A0..BF xx). Valid input never
// holds those bytes (the encoding check refuses them), so they can only come from an escape.
//
// When a key is streamed, the array under that root member goes to the document empty: the
// events of each element go to a document of their own instead, and elementDone() takes the
// element from there once it is complete.
struct StrictHandler {
    enum class Refusal { None, LoneSurrogate, TooDeep };

    explicit StrictHandler(rapidjson::Document &document) : document(document) {}

    rapidjson::Document &document;
    bool hasEscapes = true; // false when the text has no "\u" at all: nothing to look for
    int depth = 0;          // arrays and objects open around the current event
    Refusal refusal = Refusal::None;

    QLatin1StringView streamedKey; // empty when nothing is streamed
    rapidjson::Document *elementDocument = nullptr;
    std::function<void()> arrayStarted;
    std::function<void()> elementDone;
    bool streamedKeyNext = false; // the value that comes next belongs to the streamed key
    bool streaming = false;       // inside the streamed array (which sits at depth 2)

    // A value that is not an array or object.
    template <typename Add>
    bool scalar(Add add)
    {
        streamedKeyNext = false;
        if (!streaming)
            return add(document);
        if (!add(*elementDocument))
            return false;
        if (depth == 2)
            elementDone();
        return true;
    }

    bool Null()
    {
        return scalar([](rapidjson::Document &to) { return to.Null(); });
    }
    bool Bool(bool b)
    {
        return scalar([b](rapidjson::Document &to) { return to.Bool(b); });
    }
    bool Int(int i)
    {
        return scalar([i](rapidjson::Document &to) { return to.Int(i); });
    }
    bool Uint(unsigned u)
    {
        return scalar([u](rapidjson::Document &to) { return to.Uint(u); });
    }
    bool Int64(int64_t i)
    {
        return scalar([i](rapidjson::Document &to) { return to.Int64(i); });
    }
    bool Uint64(uint64_t u)
    {
        return scalar([u](rapidjson::Document &to) { return to.Uint64(u); });
    }
    bool Double(double d)
    {
        return scalar([d](rapidjson::Document &to) { return to.Double(d); });
    }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool copy)
    {
        return scalar([=](rapidjson::Document &to) { return to.RawNumber(text, length, copy); });
    }
    bool String(const char *text, rapidjson::SizeType length, bool copy)
    {
        return wellFormed(text, length) &&
               scalar([=](rapidjson::Document &to) { return to.String(text, length, copy); });
    }
    bool Key(const char *text, rapidjson::SizeType length, bool copy)
    {
        if (!wellFormed(text, length))
            return false;
        if (streaming)
            return elementDocument->Key(text, length, copy);
        streamedKeyNext = depth == 1 && !streamedKey.isEmpty() &&
                          length == rapidjson::SizeType(streamedKey.size()) &&
                          std::memcmp(text, streamedKey.data(), length) == 0;
        return document.Key(text, length, copy);
    }
    bool StartObject()
    {
        streamedKeyNext = false;
        if (!enter())
            return false;
        return streaming ? elementDocument->StartObject() : document.StartObject();
    }
    bool EndObject(rapidjson::SizeType members)
    {
        --depth;
        if (!streaming)
            return document.EndObject(members);
        if (!elementDocument->EndObject(members))
            return false;
        if (depth == 2)
            elementDone();
        return true;
    }
    bool StartArray()
    {
        const bool streamThis = streamedKeyNext;
        streamedKeyNext = false;
        if (!enter())
            return false;
        if (streaming)
            return elementDocument->StartArray();
        if (streamThis) {
            streaming = true;
            arrayStarted();
        }
        return document.StartArray();
    }
    bool EndArray(rapidjson::SizeType elements)
    {
        --depth;
        if (!streaming)
            return document.EndArray(elements);
        if (depth == 1) { // the streamed array itself
            streaming = false;
            return document.EndArray(0);
        }
        if (!elementDocument->EndArray(elements))
            return false;
        if (depth == 2)
            elementDone();
        return true;
    }

    bool enter()
    {
        if (++depth <= JsonReader::MaxDepth)
            return true;
        refusal = Refusal::TooDeep;
        return false;
    }

    bool wellFormed(const char *text, rapidjson::SizeType length)
    {
        if (!hasEscapes)
            return true;
        const char *end = text + length;
        for (const char *at = text;
             (at = static_cast<const char *>(std::memchr(at, 0xED, std::size_t(end - at)))); ++at) {
            if (at + 1 < end && static_cast<unsigned char>(at[1]) >= 0xA0) {
                refusal = Refusal::LoneSurrogate;
                return false;
            }
        }
        return true;
    }
};

// Whether a backslash is followed by 'u' anywhere (also inside "\\\\u", which does no harm).
// Backslashes are rare in replies, so this costs one memchr() over the text.
bool mayHoldUnicodeEscape(QByteArrayView text)
{
    const char *at = text.data();
    const char *end = at + text.size();
    while (at != end &&
           (at = static_cast<const char *>(std::memchr(at, '\\', std::size_t(end - at))))) {
        if (++at != end && *at == 'u')
            return true;
    }
    return false;
}

QString describe(const char *what, std::size_t offset)
{
    QString text = QString::fromUtf8(what);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text + u" (at byte %1)"_s.arg(offset);
}

} // namespace

struct JsonReader::Parsed {
    // The text, parsed in place: the document's strings point into it.
    QByteArray text;
    rapidjson::Document document;
};

JsonReader::JsonReader(QByteArrayView utf8) : m_parsed(std::make_unique<Parsed>())
{
    parse(utf8, {}, nullptr);
}

JsonReader::JsonReader(QByteArrayView utf8, QLatin1StringView key, ArrayReceiver &receiver)
    : m_parsed(std::make_unique<Parsed>())
{
    parse(utf8, key, &receiver);
}

void JsonReader::parse(QByteArrayView utf8, QLatin1StringView streamedKey, ArrayReceiver *receiver)
{
    // RapidJSON reads a NUL byte as the end of the text, so anything after one would go
    // unchecked. JSON has no place for a raw NUL anyway.
    const void *nul =
        utf8.isEmpty() ? nullptr : std::memchr(utf8.data(), 0, std::size_t(utf8.size()));
    if (nul) {
        m_error = describe("Unexpected NUL byte.",
                           std::size_t(static_cast<const char *>(nul) - utf8.data()));
        return;
    }

    // One element of a streamed array at a time: its values live in a small buffer that is
    // emptied for the next one.
    alignas(std::max_align_t) char elementBuffer[16 * 1024];
    rapidjson::MemoryPoolAllocator<> elementAllocator(elementBuffer, sizeof elementBuffer);
    rapidjson::Document elementDocument(&elementAllocator);
    auto noMoreEvents = [](rapidjson::Document &) { return true; };

    const bool validUtf8 = QUtf8StringView(utf8.data(), utf8.size()).isValidUtf8();
    // A deep copy, ending in the NUL that tells RapidJSON where the text ends, and then some:
    // RapidJSON's SSE2 scans read whole aligned 16-byte blocks, so the last one can reach up
    // to 15 bytes past the NUL. Those bytes must belong to the buffer.
    constexpr qsizetype ScanPadding = 16;
    m_parsed->text = QByteArray(utf8.size() + ScanPadding, Qt::Uninitialized);
    char *const copy = m_parsed->text.data();
    if (!utf8.isEmpty())
        std::memcpy(copy, utf8.data(), std::size_t(utf8.size()));
    std::memset(copy + utf8.size(), 0, ScanPadding);
    rapidjson::ParseResult result;
    StrictHandler::Refusal refusal = StrictHandler::Refusal::None;
    auto generate = [&](rapidjson::Document &document) {
        StrictHandler handler(document);
        handler.hasEscapes = mayHoldUnicodeEscape(utf8);
        if (receiver) {
            handler.streamedKey = streamedKey;
            handler.elementDocument = &elementDocument;
            handler.arrayStarted = [receiver] { receiver->arrayStarted(); };
            handler.elementDone = [&] {
                // The element's events left exactly one value behind in elementDocument;
                // Populate() with no further events makes it the document's root.
                elementDocument.Populate(noMoreEvents);
                receiver->element(Value(static_cast<const Node *>(&elementDocument)));
                elementDocument.SetNull();
                elementAllocator.Clear();
            };
        }
        rapidjson::InsituStringStream input(m_parsed->text.data());
        rapidjson::Reader reader;
        result = validUtf8 ? reader.Parse<ParseFlags>(input, handler)
                           : reader.Parse<ValidatingParseFlags>(input, handler);
        refusal = handler.refusal;
        return !result.IsError();
    };
    m_parsed->document.Populate(generate);

    if (!result.IsError())
        return;
    switch (refusal) {
    case StrictHandler::Refusal::LoneSurrogate:
        m_error = describe(
            rapidjson::GetParseError_En(rapidjson::kParseErrorStringUnicodeSurrogateInvalid),
            result.Offset());
        break;
    case StrictHandler::Refusal::TooDeep:
        // RapidJSON has taken the bracket that opens one level too many: name that bracket.
        m_error = describe("Arrays and objects are nested too deeply.", result.Offset() - 1);
        break;
    case StrictHandler::Refusal::None:
        m_error = describe(rapidjson::GetParseError_En(result.Code()), result.Offset());
        break;
    }
}

JsonReader::~JsonReader() = default;
JsonReader::JsonReader(JsonReader &&) noexcept = default;
JsonReader &JsonReader::operator=(JsonReader &&) noexcept = default;

JsonReader::Value JsonReader::root() const
{
    if (!ok() || !m_parsed)
        return Value();
    return Value(static_cast<const Node *>(&m_parsed->document));
}

JsonReader::Value::Kind JsonReader::Value::kind() const
{
    if (!m_node)
        return Kind::Missing;
    switch (node(m_node)->GetType()) {
    case rapidjson::kNullType:
        return Kind::Null;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        return Kind::Bool;
    case rapidjson::kObjectType:
        return Kind::Object;
    case rapidjson::kArrayType:
        return Kind::Array;
    case rapidjson::kStringType:
        return Kind::Text;
    case rapidjson::kNumberType:
        // RapidJSON marks an integer literal with the widest integer types that hold it;
        // fractions, exponents and integers beyond 64 bits come as doubles, and an integer
        // above the range of qint64 as a Uint64 only.
        return node(m_node)->IsInt64() ? Kind::Integer : Kind::Number;
    }
    return Kind::Missing;
}

bool JsonReader::Value::toBool() const
{
    return m_node && node(m_node)->IsBool() && node(m_node)->GetBool();
}

qint64 JsonReader::Value::toInteger() const
{
    return kind() == Kind::Integer ? node(m_node)->GetInt64() : 0;
}

double JsonReader::Value::toDouble() const
{
    return m_node && node(m_node)->IsNumber() ? node(m_node)->GetDouble() : 0.0;
}

QUtf8StringView JsonReader::Value::text() const
{
    if (!m_node || !node(m_node)->IsString())
        return {};
    return textOf(*node(m_node));
}

QString JsonReader::Value::toString() const
{
    return text().toString();
}

QString JsonReader::Value::numberText() const
{
    if (!m_node || !node(m_node)->IsNumber())
        return {};
    if (node(m_node)->IsInt64())
        return QString::number(node(m_node)->GetInt64());
    if (node(m_node)->IsUint64())
        return QString::number(node(m_node)->GetUint64());
    QString text = QString::number(node(m_node)->GetDouble(), 'g', QLocale::FloatingPointShortest);
    if (!text.contains(u'.') && !text.contains(u'e'))
        text += ".0"_L1;
    return text;
}

qsizetype JsonReader::Value::size() const
{
    if (!m_node)
        return 0;
    if (node(m_node)->IsArray())
        return qsizetype(node(m_node)->Size());
    if (node(m_node)->IsObject())
        return qsizetype(node(m_node)->MemberCount());
    return 0;
}

JsonReader::Value JsonReader::Value::at(qsizetype i) const
{
    return Value(&(*node(m_node))[rapidjson::SizeType(i)]);
}

QUtf8StringView JsonReader::Value::keyAt(qsizetype i) const
{
    return textOf((node(m_node)->MemberBegin() + i)->name);
}

JsonReader::Value JsonReader::Value::valueAt(qsizetype i) const
{
    return Value(&(node(m_node)->MemberBegin() + i)->value);
}

JsonReader::Value JsonReader::Value::member(QLatin1StringView key) const
{
    if (!m_node || !node(m_node)->IsObject())
        return Value();
    const Node *found = nullptr;
    for (auto it = node(m_node)->MemberBegin(), end = node(m_node)->MemberEnd(); it != end; ++it) {
        if (it->name.GetStringLength() == rapidjson::SizeType(key.size()) &&
            std::memcmp(it->name.GetString(), key.data(), std::size_t(key.size())) == 0)
            found = &it->value;
    }
    return Value(found);
}
