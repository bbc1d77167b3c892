#include "json_reader.h"

#include <QLocale>
#include <cstddef>
#include <cstring>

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

// How many elements of a streamed array arrive before the reader guesses its size.
constexpr qsizetype SizeSample = 64;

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

// A streamed array while it is read (see JsonReader's streaming constructor).
//
// Depths count the arrays and objects open around an event: the root object is 1, the
// streamed array 2, an element's own array or object 3. A member of an element that is an
// object goes to the receiver as soon as it is read: a plain value straight from the event,
// an array or object once it has been built in elementDocument. Any other element is built
// there whole and handed over when complete.
struct JsonReader::Stream {
    QLatin1StringView key;
    JsonReader::ArrayReceiver *receiver = nullptr;
    rapidjson::Document *elementDocument = nullptr;
    rapidjson::MemoryPoolAllocator<> *elementAllocator = nullptr;
    rapidjson::InsituStringStream *input = nullptr; // Tell() is not const
    std::size_t textSize = 0;

    std::size_t start = 0;     // where the array began in the text
    qsizetype elements = 0;    // elements that have arrived
    bool inObject = false;     // inside an element that is an object
    QUtf8StringView memberKey; // the key of that object's member being read

    void begin()
    {
        start = input->Tell();
        elements = 0;
        inObject = false;
        receiver->arrayStarted();
    }

    // The value just completed in elementDocument, as a whole element or as a member.
    void built(bool asMember)
    {
        // The events left exactly one value behind in elementDocument; Populate() with no
        // further events makes it the document's root.
        auto noMoreEvents = [](rapidjson::Document &) { return true; };
        elementDocument->Populate(noMoreEvents);
        const JsonReader::Value value = JsonReader::valueOf(elementDocument);
        if (asMember) {
            receiver->member(memberKey, value);
        } else {
            receiver->element(value);
            counted();
        }
        elementDocument->SetNull();
        elementAllocator->Clear();
    }

    void counted()
    {
        if (++elements != SizeSample)
            return;
        // The rest of the text is mostly more of the same; an eighth more room covers
        // elements a little shorter than the first ones.
        const double taken = double(input->Tell() - start);
        const double left = double(textSize - input->Tell());
        receiver->expectedSize(elements + qsizetype(double(elements) * left / taken * 1.125));
    }
};

// Hands every parse event on to the document, refusing two things RapidJSON lets through:
// nesting deeper than MaxDepth, and a lone surrogate escape such as "\udc00", which RapidJSON
// writes out as the three bytes of an encoded surrogate (ED A0..BF xx). Valid input never
// holds those bytes (the encoding check refuses them), so they can only come from an escape.
//
// When a key is streamed, the array under that root member goes to the document empty and
// its elements to the receiver (see Stream).
struct JsonReader::StrictHandler {
    enum class Refusal { None, LoneSurrogate, TooDeep };

    explicit StrictHandler(rapidjson::Document &document) : document(document) {}

    rapidjson::Document &document;
    bool hasEscapes = true; // false when the text has no "\u" at all: nothing to look for
    int depth = 0;          // arrays and objects open around the current event
    Refusal refusal = Refusal::None;

    Stream *stream = nullptr; // null when nothing is streamed
    bool streamedKeyNext = false;    // the value that comes next belongs to the streamed key
    bool streaming = false;          // inside the streamed array

    // A value that is not an array or object: add gives it to a document, value is the same
    // value standing alone.
    template <typename Add>
    bool scalar(Add add, const Node &value)
    {
        streamedKeyNext = false;
        if (!streaming)
            return add(document);
        if (depth == 3 && stream->inObject) {
            stream->receiver->member(stream->memberKey, JsonReader::valueOf(&value));
            return true;
        }
        if (!add(*stream->elementDocument))
            return false;
        if (depth == 2)
            stream->built(false);
        return true;
    }

    bool Null()
    {
        return scalar([](rapidjson::Document &to) { return to.Null(); }, Node());
    }
    bool Bool(bool b)
    {
        return scalar([b](rapidjson::Document &to) { return to.Bool(b); }, Node(b));
    }
    bool Int(int i)
    {
        return scalar([i](rapidjson::Document &to) { return to.Int(i); }, Node(i));
    }
    bool Uint(unsigned u)
    {
        return scalar([u](rapidjson::Document &to) { return to.Uint(u); }, Node(u));
    }
    bool Int64(int64_t i)
    {
        return scalar([i](rapidjson::Document &to) { return to.Int64(i); }, Node(i));
    }
    bool Uint64(uint64_t u)
    {
        return scalar([u](rapidjson::Document &to) { return to.Uint64(u); }, Node(u));
    }
    bool Double(double d)
    {
        return scalar([d](rapidjson::Document &to) { return to.Double(d); }, Node(d));
    }
    bool RawNumber(const char *text, rapidjson::SizeType length, bool copy)
    {
        return scalar([=](rapidjson::Document &to) { return to.RawNumber(text, length, copy); },
                      standing(text, length, copy));
    }
    bool String(const char *text, rapidjson::SizeType length, bool copy)
    {
        return wellFormed(text, length) &&
               scalar([=](rapidjson::Document &to) { return to.String(text, length, copy); },
                      standing(text, length, copy));
    }
    bool Key(const char *text, rapidjson::SizeType length, bool copy)
    {
        if (!wellFormed(text, length))
            return false;
        if (streaming) {
            if (depth == 3 && stream->inObject) {
                // In place, the key stays in the text: it outlives the member() call.
                stream->memberKey = QUtf8StringView(text, qsizetype(length));
                return true;
            }
            return stream->elementDocument->Key(text, length, copy);
        }
        streamedKeyNext = depth == 1 && stream &&
                          length == rapidjson::SizeType(stream->key.size()) &&
                          std::memcmp(text, stream->key.data(), length) == 0;
        return document.Key(text, length, copy);
    }
    bool StartObject()
    {
        streamedKeyNext = false;
        if (!enter())
            return false;
        if (!streaming)
            return document.StartObject();
        if (depth == 3) { // an element that is an object: its members go one by one
            stream->inObject = true;
            stream->receiver->objectStarted();
            return true;
        }
        return stream->elementDocument->StartObject();
    }
    bool EndObject(rapidjson::SizeType members)
    {
        --depth;
        if (!streaming)
            return document.EndObject(members);
        if (depth == 2) {
            stream->inObject = false;
            stream->receiver->objectEnded();
            stream->counted();
            return true;
        }
        return stream->elementDocument->EndObject(members) && builtDown();
    }
    bool StartArray()
    {
        const bool streamThis = streamedKeyNext;
        streamedKeyNext = false;
        if (!enter())
            return false;
        if (streaming)
            return stream->elementDocument->StartArray();
        if (streamThis) {
            streaming = true;
            stream->begin();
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
        return stream->elementDocument->EndArray(elements) && builtDown();
    }

    // An array or object inside the streamed array has just closed: hand it over when it is
    // an element or a member of one.
    bool builtDown()
    {
        if (depth == 2)
            stream->built(false);
        else if (depth == 3 && stream->inObject)
            stream->built(true);
        return true;
    }

    // A string value standing alone. Parsed in place, strings stay in the text; a copied one
    // would go to the element document's pool.
    Node standing(const char *text, rapidjson::SizeType length, bool copy) const
    {
        if (copy && stream)
            return Node(text, length, stream->elementDocument->GetAllocator());
        return Node(rapidjson::StringRef(text, length));
    }

    bool enter()
    {
        if (++depth <= MaxDepth)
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

struct JsonReader::Parsed {
    // The text, parsed in place: the document's strings point into it.
    QByteArray text;
    rapidjson::Document document;
};

namespace {

// utf8 in a buffer of its own with room for the padding below, so that padded() keeps it.
QByteArray roomyCopy(QByteArrayView utf8)
{
    QByteArray text;
    text.reserve(utf8.size() + JsonReader::ScanPadding);
    text.append(utf8);
    return text;
}

// utf8 followed by ScanPadding NUL bytes: the first tells RapidJSON where the text ends, and
// its SSE2 scans, which read whole aligned 16-byte blocks, can reach up to 15 bytes past it.
// Those bytes must belong to the buffer. Without a copy when utf8 is not shared and has the
// room (resize() keeps the buffer then).
QByteArray padded(QByteArray utf8)
{
    const qsizetype size = utf8.size();
    utf8.resize(size + JsonReader::ScanPadding);
    std::memset(utf8.data() + size, 0, JsonReader::ScanPadding);
    return utf8;
}

} // namespace

JsonReader::JsonReader(QByteArrayView utf8) : JsonReader(roomyCopy(utf8)) {}

JsonReader::JsonReader(QByteArray &&utf8) : m_parsed(std::make_unique<Parsed>())
{
    const qsizetype size = utf8.size();
    m_parsed->text = padded(std::move(utf8));
    parse(size, {}, nullptr);
}

JsonReader::JsonReader(QByteArrayView utf8, QLatin1StringView key, ArrayReceiver &receiver)
    : JsonReader(roomyCopy(utf8), key, receiver)
{}

JsonReader::JsonReader(QByteArray &&utf8, QLatin1StringView key, ArrayReceiver &receiver)
    : m_parsed(std::make_unique<Parsed>())
{
    const qsizetype size = utf8.size();
    m_parsed->text = padded(std::move(utf8));
    parse(size, key, &receiver);
}

void JsonReader::parse(qsizetype size, QLatin1StringView streamedKey, ArrayReceiver *receiver)
{
    // Checked before RapidJSON parses the text in place, which changes it.
    const QByteArrayView utf8(m_parsed->text.constData(), size);
    // RapidJSON reads a NUL byte as the end of the text, so anything after one would go
    // unchecked. JSON has no place for a raw NUL anyway.
    const void *nul =
        utf8.isEmpty() ? nullptr : std::memchr(utf8.data(), 0, std::size_t(utf8.size()));
    if (nul) {
        m_error = describe("Unexpected NUL byte.",
                           std::size_t(static_cast<const char *>(nul) - utf8.data()));
        return;
    }

    // One element of a streamed array (or one member's array or object) at a time: its
    // values live in a small buffer that is emptied for the next one.
    alignas(std::max_align_t) char elementBuffer[16 * 1024];
    rapidjson::MemoryPoolAllocator<> elementAllocator(elementBuffer, sizeof elementBuffer);
    rapidjson::Document elementDocument(&elementAllocator);

    const bool validUtf8 = QUtf8StringView(utf8.data(), utf8.size()).isValidUtf8();
    rapidjson::ParseResult result;
    JsonReader::StrictHandler::Refusal refusal = JsonReader::StrictHandler::Refusal::None;
    auto generate = [&](rapidjson::Document &document) {
        rapidjson::InsituStringStream input(m_parsed->text.data());
        Stream stream;
        StrictHandler handler(document);
        handler.hasEscapes = mayHoldUnicodeEscape(utf8);
        if (receiver) {
            stream.key = streamedKey;
            stream.receiver = receiver;
            stream.elementDocument = &elementDocument;
            stream.elementAllocator = &elementAllocator;
            stream.input = &input;
            stream.textSize = std::size_t(utf8.size());
            handler.stream = &stream;
        }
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
    case JsonReader::StrictHandler::Refusal::LoneSurrogate:
        m_error = describe(
            rapidjson::GetParseError_En(rapidjson::kParseErrorStringUnicodeSurrogateInvalid),
            result.Offset());
        break;
    case JsonReader::StrictHandler::Refusal::TooDeep:
        // RapidJSON has taken the bracket that opens one level too many: name that bracket.
        m_error = describe("Arrays and objects are nested too deeply.", result.Offset() - 1);
        break;
    case JsonReader::StrictHandler::Refusal::None:
        m_error = describe(rapidjson::GetParseError_En(result.Code()), result.Offset());
        break;
    }
}

JsonReader::~JsonReader() = default;
JsonReader::JsonReader(JsonReader &&) noexcept = default;
JsonReader &JsonReader::operator=(JsonReader &&) noexcept = default;

JsonReader::Value JsonReader::valueOf(const void *node)
{
    return Value(node);
}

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

JsonReader::Value::Scalar JsonReader::Value::scalar() const
{
    Scalar value;
    if (!m_node)
        return value;
    const Node &at = *node(m_node);
    switch (at.GetType()) {
    case rapidjson::kNullType:
        value.kind = Kind::Null;
        break;
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
        value.kind = Kind::Bool;
        value.flag = at.GetBool();
        break;
    case rapidjson::kObjectType:
        value.kind = Kind::Object;
        break;
    case rapidjson::kArrayType:
        value.kind = Kind::Array;
        break;
    case rapidjson::kStringType:
        value.kind = Kind::Text;
        value.text = textOf(at);
        break;
    case rapidjson::kNumberType:
        if (at.IsInt64()) { // as in kind()
            value.kind = Kind::Integer;
            value.integer = at.GetInt64();
            value.number = double(value.integer);
        } else {
            value.kind = Kind::Number;
            value.number = at.GetDouble();
        }
        break;
    }
    return value;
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
