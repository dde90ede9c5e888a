#include "platform/RegistryTree.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

namespace platform::store {

namespace {

const char *const kFormatTag = "nimbrel-registry";
constexpr int kFormatVersion = 1;

const char *typeTag(RegValueType t)
{
    switch (t) {
    case RegValueType::String: return "string";
    case RegValueType::Integer: return "integer";
    case RegValueType::Float: return "float";
    case RegValueType::None: break;
    }
    return "";
}

// QJsonDocument built a generic tree first and took twice as long. Standard
// JSON in UTF-8 is read with members in any order and any layout. As with
// QJsonDocument, a repeated member counts with its last occurrence, unknown
// members are skipped, nesting ends at 1024 levels, a leading byte-order
// mark is allowed and numbers beyond a double's range are refused. Anything
// else that is not JSON (the store never writes it) makes the file damaged.
class JsonReader
{
public:
    explicit JsonReader(const QByteArray &bytes) : m_p(bytes.constData()), m_end(bytes.constData() + bytes.size()) {}

    // True when the whole text is JSON holding a store; `root` is then filled.
    bool document(Node &root)
    {
        if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0)
            m_p += 3;
        space();
        if (!at('{'))
            return false;
        bool tagOk = false;
        bool rootOk = false;
        object([&](Member m) {
            if (m == Member::Tag) {
                Scalar s;
                scalar(s);
                tagOk = s.kind == Scalar::Number && s.d == kFormatVersion;
            } else if (m == Member::Root) {
                root = Node();
                rootOk = at('{') ? node(root, 0) : (skip(), false);
            } else {
                skip();
            }
        });
        space();
        return !m_bad && m_p == m_end && tagOk && rootOk;
    }

private:
    static constexpr int kMaxJsonDepth = 1024;

    enum class Member { Other, Name, Keys, Values, Type, Data, Tag, Root };

    // A string, a number or anything else. A string without escapes or
    // non-ASCII letters, nearly all of them, points into the input.
    struct Scalar
    {
        enum Kind { Other, String, Number } kind = Other;
        bool plain = false;
        std::string_view ascii;
        QString text;
        double d = 0.0;

        QString qstring() const { return plain ? QString::fromLatin1(ascii.data(), qsizetype(ascii.size())) : text; }
        bool is(const char *word) const { return plain ? ascii == word : text == QLatin1StringView(word); }
    };

    void fail() { m_bad = true; }
    bool at(char c) const { return m_p < m_end && *m_p == c; }
    bool atDigit() const { return m_p < m_end && *m_p >= '0' && *m_p <= '9'; }
    void digits()
    {
        while (atDigit())
            ++m_p;
    }
    void space()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }
    bool enter()
    {
        if (++m_depth > kMaxJsonDepth)
            fail();
        return !m_bad;
    }

    // At '{': calls each(member) with the input at the member's value,
    // which `each` must consume.
    template<typename Each>
    void object(Each &&each)
    {
        ++m_p;
        if (!enter())
            return;
        space();
        if (at('}')) {
            ++m_p;
            --m_depth;
            return;
        }
        for (;;) {
            space();
            if (!at('"'))
                return fail();
            const Member m = member();
            space();
            if (m_bad || !at(':'))
                return fail();
            ++m_p;
            space();
            each(m);
            if (m_bad)
                return;
            space();
            if (at(',')) {
                ++m_p;
            } else if (at('}')) {
                ++m_p;
                --m_depth;
                return;
            } else {
                return fail();
            }
        }
    }

    // At '[': calls each() with the input at each element, which `each`
    // must consume.
    template<typename Each>
    void array(Each &&each)
    {
        ++m_p;
        if (!enter())
            return;
        space();
        if (at(']')) {
            ++m_p;
            --m_depth;
            return;
        }
        for (;;) {
            space();
            each();
            if (m_bad)
                return;
            space();
            if (at(',')) {
                ++m_p;
            } else if (at(']')) {
                ++m_p;
                --m_depth;
                return;
            } else {
                return fail();
            }
        }
    }

    // Any value, checked and dropped. Recursion is bounded by kMaxJsonDepth.
    void skip()
    {
        if (at('{')) {
            object([this](Member) { skip(); });
        } else if (at('[')) {
            array([this] { skip(); });
        } else {
            Scalar s;
            scalar(s);
        }
    }

    bool literal(const char *word)
    {
        const std::size_t n = std::strlen(word);
        if (std::size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return false;
        m_p += n;
        return true;
    }

    // A string, number or literal; containers are skipped.
    void scalar(Scalar &s)
    {
        s.kind = Scalar::Other;
        if (at('"')) {
            s.kind = Scalar::String;
            string(s);
        } else if (at('-') || atDigit()) {
            s.kind = Scalar::Number;
            s.d = number();
        } else if (at('{') || at('[')) {
            skip();
        } else if (!literal("true") && !literal("false") && !literal("null")) {
            fail();
        }
    }

    Member member()
    {
        string(m_name);
        static const std::pair<const char *, Member> kMembers[] = {
            {"name", Member::Name}, {"keys", Member::Keys}, {"values", Member::Values}, {"type", Member::Type},
            {"data", Member::Data}, {"root", Member::Root}, {kFormatTag, Member::Tag}};
        for (const auto &[word, m] : kMembers)
            if (m_name.is(word))
                return m;
        return Member::Other;
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // "\uXXXX" at m_p; -1 when malformed.
    long unicodeEscape()
    {
        if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u')
            return -1;
        long cp = 0;
        for (int i = 2; i < 6; ++i) {
            const int h = hexDigit(m_p[i]);
            if (h < 0)
                return -1;
            cp = cp * 16 + h;
        }
        m_p += 6;
        return cp;
    }

    // The code point of the well-formed UTF-8 sequence of two or more bytes
    // at m_p, which is passed; -1 for overlong forms, surrogates, code points
    // past U+10FFFF and anything else that is not UTF-8.
    long utf8Sequence()
    {
        const auto byte = [this](int i) { return m_end - m_p > i ? static_cast<unsigned char>(m_p[i]) : 0u; };
        const auto cont = [&](int i, unsigned lo = 0x80, unsigned hi = 0xBF) { return byte(i) >= lo && byte(i) <= hi; };
        const unsigned c = byte(0);
        int n = 0;
        if (c >= 0xC2 && c <= 0xDF)
            n = cont(1) ? 2 : 0;
        else if (c >= 0xE0 && c <= 0xEF)
            n = (c == 0xE0 ? cont(1, 0xA0) : c == 0xED ? cont(1, 0x80, 0x9F) : cont(1)) && cont(2) ? 3 : 0;
        else if (c >= 0xF0 && c <= 0xF4)
            n = (c == 0xF0 ? cont(1, 0x90) : c == 0xF4 ? cont(1, 0x80, 0x8F) : cont(1)) && cont(2) && cont(3) ? 4 : 0;
        if (n == 0)
            return -1;
        long cp = long(c) & (0x7F >> n);
        for (int i = 1; i < n; ++i)
            cp = (cp << 6) | (byte(i) & 0x3F);
        m_p += n;
        return cp;
    }

    // At '"': the string into `s`. Escaped UTF-16 units are taken one by
    // one, so a lone surrogate reads as QJsonDocument read it.
    void string(Scalar &s)
    {
        const char *start = ++m_p;
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                s.plain = true;
                s.ascii = {start, std::size_t(m_p - 1 - start)};
                return;
            }
            if (c == '\\' || c < 0x20 || c >= 0x80)
                break;
            ++m_p;
        }
        s.plain = false;
        m_units.assign(start, m_p);
        while (m_p < m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                s.text = QString(reinterpret_cast<const QChar *>(m_units.data()), qsizetype(m_units.size()));
                return;
            }
            if (c >= 0x80) {
                const long cp = utf8Sequence();
                if (cp < 0)
                    break;
                if (cp >= 0x10000) {
                    m_units += char16_t(0xD800 + ((cp - 0x10000) >> 10));
                    m_units += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    m_units += char16_t(cp);
                }
                continue;
            }
            // Control characters stand for themselves, as QJsonDocument read
            // them from hand-edited files.
            if (c != '\\') {
                m_units += char16_t(c);
                ++m_p;
                continue;
            }
            if (m_end - m_p < 2)
                break;
            static const char kFrom[] = "\"\\/bfnrt";
            static const char kTo[] = "\"\\/\b\f\n\r\t";
            if (const char *k = m_p[1] ? std::strchr(kFrom, m_p[1]) : nullptr) {
                m_units += char16_t(kTo[k - kFrom]);
                m_p += 2;
                continue;
            }
            if (m_p[1] != 'u') {
                // Any other escaped ASCII character stands for itself, as
                // QJsonDocument read it.
                if (static_cast<unsigned char>(m_p[1]) >= 0x80)
                    break;
                m_units += char16_t(m_p[1]);
                m_p += 2;
                continue;
            }
            const long unit = unicodeEscape();
            if (unit < 0)
                break;
            m_units += char16_t(unit);
        }
        fail();
    }

    // At '-' or a digit. Integers are read as 64-bit integers where they
    // fit, and a zero loses its sign, as QJsonDocument read them.
    double number()
    {
        const char *start = m_p;
        if (at('-'))
            ++m_p;
        if (at('0'))
            ++m_p;
        else if (atDigit())
            digits();
        else
            return fail(), 0.0;
        bool integral = true;
        if (at('.')) {
            ++m_p;
            integral = false;
            if (atDigit()) // "1." reads as 1, as it did
                digits();
        }
        if (at('e') || at('E')) {
            ++m_p;
            integral = false;
            if (at('+') || at('-'))
                ++m_p;
            if (!atDigit())
                return fail(), 0.0;
            digits();
        }
        if (integral) {
            std::int64_t i = 0;
            const auto r = std::from_chars(start, m_p, i);
            if (r.ec == std::errc() && r.ptr == m_p)
                return double(i);
        }
        double d = 0.0;
        const auto r = std::from_chars(start, m_p, d);
        if (r.ec != std::errc() || r.ptr != m_p)
            return fail(), 0.0;
        return d == 0.0 ? 0.0 : d;
    }

    // At '{': one value of a key. False when it is not one the store writes.
    bool value(Value &v)
    {
        Scalar name, type, data;
        object([&](Member m) {
            switch (m) {
            case Member::Name: scalar(name); break;
            case Member::Type: scalar(type); break;
            case Member::Data: scalar(data); break;
            default: skip(); break;
            }
        });
        if (m_bad || name.kind != Scalar::String || type.kind != Scalar::String)
            return false;
        v.name = name.qstring();
        if (type.is("string") && data.kind == Scalar::String) {
            v.type = RegValueType::String;
            v.s = data.qstring();
        } else if (type.is("integer") && data.kind == Scalar::Number) {
            const double x = data.d;
            if (x != std::floor(x) || x < -2147483648.0 || x > 2147483647.0)
                return false;
            v.type = RegValueType::Integer;
            v.i = static_cast<std::int32_t>(x);
        } else if (type.is("float") && data.kind == Scalar::Number) {
            v.type = RegValueType::Float;
            v.d = data.d;
        } else {
            return false;
        }
        return true;
    }

    // At '{': a key at `depth` below the root. False when it is not one the
    // store writes; reading goes on, since a later repeated member may
    // replace the faulty one.
    bool node(Node &n, int depth)
    {
        if (depth > kMaxKeyDepth) {
            skip();
            return false;
        }
        bool keysOk = true;
        bool valuesOk = true;
        Scalar name;
        object([&](Member m) {
            switch (m) {
            case Member::Name: scalar(name); break;
            case Member::Values:
                n.clearValues();
                valuesOk = at('[');
                if (!valuesOk) {
                    skip();
                    break;
                }
                array([&] {
                    if (!at('{')) {
                        skip();
                        valuesOk = false;
                        return;
                    }
                    Value v;
                    if (value(v))
                        n.addValue(std::move(v));
                    else
                        valuesOk = false;
                });
                break;
            case Member::Keys:
                n.clearKeys();
                keysOk = at('[');
                if (!keysOk) {
                    skip();
                    break;
                }
                array([&] {
                    if (!at('{')) {
                        skip();
                        keysOk = false;
                        return;
                    }
                    auto child = std::make_unique<Node>();
                    const bool ok = node(*child, depth + 1);
                    if (ok)
                        n.addKey(std::move(child));
                    else
                        keysOk = false;
                });
                break;
            default: skip(); break;
            }
        });
        if (name.kind == Scalar::String)
            n.name = name.qstring();
        const bool named = depth == 0
                           || (name.kind == Scalar::String && !n.name.isEmpty() && !n.name.contains(QLatin1Char('\\')));
        return !m_bad && keysOk && valuesOk && named;
    }

    const char *m_p;
    const char *m_end;
    int m_depth = 0;
    bool m_bad = false;
    Scalar m_name;
    std::u16string m_units;
};

// Writes JSON text straight from the tree, in one pass: building nested
// QJsonObjects would copy every key once per level above it. Texts of plain
// ASCII, nearly all of them, are written from the string without a UTF-8
// copy. Gives up as soon as the text is longer than it may be.
class JsonWriter
{
public:
    // `sizeHint`: the size of the file written last, which the new one is
    // most likely close to.
    JsonWriter(Layout layout, std::size_t sizeHint, std::size_t maxBytes)
        : m_compact(layout == Layout::Compact), m_max(maxBytes)
    {
        // Room to pass the bound by an item before giving up, without
        // growing a string of that size.
        m_out.reserve(std::min(sizeHint + sizeHint / 8, maxBytes) + 65536);
    }

    std::optional<std::string> take()
    {
        if (m_out.size() > m_max)
            return std::nullopt;
        return std::move(m_out);
    }

    void document(const Node &root)
    {
        m_out += '{';
        lineAt(1);
        m_out += '"';
        m_out += kFormatTag;
        m_out += '"';
        colon();
        number(kFormatVersion);
        m_out += ',';
        field("root", 1);
        node(root, 1);
        lineAt(0);
        m_out += "}\n";
    }

private:
    bool over() const { return m_out.size() > m_max; }

    // A new line indented to `level`; nothing in one line.
    void lineAt(int level)
    {
        if (m_compact)
            return;
        m_out += '\n';
        m_out.append(std::size_t(level) * 4, ' ');
    }
    void colon() { m_out += m_compact ? ":" : ": "; }

    void number(std::int32_t i)
    {
        char buf[16];
        const auto r = std::to_chars(buf, buf + sizeof buf, i);
        m_out.append(std::string_view(buf, std::size_t(r.ptr - buf)));
    }

    void character(unsigned char c)
    {
        switch (c) {
        case '"': m_out += "\\\""; break;
        case '\\': m_out += "\\\\"; break;
        case '\n': m_out += "\\n"; break;
        case '\r': m_out += "\\r"; break;
        case '\t': m_out += "\\t"; break;
        default:
            if (c < 0x20) {
                escape(c);
            } else {
                m_out += char(c);
            }
        }
    }

    void escape(char16_t unit)
    {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(unit));
        m_out += buf;
    }

    void utf8(char32_t cp)
    {
        if (cp < 0x800) {
            m_out += char(0xC0 | (cp >> 6));
        } else {
            if (cp < 0x10000) {
                m_out += char(0xE0 | (cp >> 12));
            } else {
                m_out += char(0xF0 | (cp >> 18));
                m_out += char(0x80 | ((cp >> 12) & 0x3F));
            }
            m_out += char(0x80 | ((cp >> 6) & 0x3F));
        }
        m_out += char(0x80 | (cp & 0x3F));
    }

    void string(const QString &s)
    {
        m_out += '"';
        const char16_t *p = reinterpret_cast<const char16_t *>(s.constData());
        const qsizetype n = s.size();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = p[i];
            if (c < 0x80) {
                character(static_cast<unsigned char>(c));
            } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
                utf8(QChar::surrogateToUcs4(c, p[i + 1]));
                ++i;
            } else if (QChar::isSurrogate(c)) {
                // Half a pair has no UTF-8 form: the escape reads back as
                // the same unit.
                escape(c);
            } else {
                utf8(c);
            }
        }
        m_out += '"';
    }

    // `"name": ` on a line of its own at `level`.
    void field(const char *name, int level)
    {
        lineAt(level);
        m_out += '"';
        m_out += name;
        m_out += '"';
        colon();
    }

    void value(const Value &v, int level)
    {
        m_out += '{';
        field("data", level + 1);
        switch (v.type) {
        case RegValueType::String: string(v.s); break;
        case RegValueType::Integer: number(v.i); break;
        case RegValueType::Float:
            m_out += QByteArray::number(v.d, 'g', QLocale::FloatingPointShortest).toStdString();
            break;
        case RegValueType::None: m_out += "null"; break;
        }
        m_out += ',';
        field("name", level + 1);
        string(v.name);
        m_out += ',';
        field("type", level + 1);
        m_out += '"';
        m_out += typeTag(v.type);
        m_out += '"';
        lineAt(level);
        m_out += '}';
    }

    template<typename List, typename Each>
    void array(const List &items, int level, Each each)
    {
        m_out += '[';
        bool first = true;
        for (const auto &item : items) {
            if (over())
                return;
            if (!first)
                m_out += ',';
            first = false;
            lineAt(level + 1);
            each(item, level + 1);
        }
        lineAt(level);
        m_out += ']';
    }

    void node(const Node &n, int level)
    {
        m_out += '{';
        field("keys", level + 1);
        array(n.keys(), level + 1, [this](const std::unique_ptr<Node> &k, int l) { node(*k, l); });
        m_out += ',';
        if (!n.name.isEmpty()) {
            field("name", level + 1);
            string(n.name);
            m_out += ',';
        }
        field("values", level + 1);
        array(n.values(), level + 1, [this](const Value &v, int l) { value(v, l); });
        lineAt(level);
        m_out += '}';
    }

    bool m_compact;
    std::size_t m_max;
    std::string m_out;
};

} // namespace

std::uint32_t NameIndex::foldHash(const QString &name)
{
    // What compare() folds: each UTF-16 unit, and a low surrogate after a
    // high one as the code point of the pair.
    std::uint32_t h = 2166136261u;
    char32_t last = 0;
    for (const QChar c : name) {
        const char32_t unit = c.unicode();
        char32_t folded = unit;
        if (unit < 0x80) {
            if (unit >= 'A' && unit <= 'Z')
                folded = unit + ('a' - 'A');
        } else {
            const bool pair = QChar::isLowSurrogate(unit) && QChar::isHighSurrogate(last);
            folded = QChar::toCaseFolded(pair ? QChar::surrogateToUcs4(char16_t(last), char16_t(unit)) : unit);
        }
        last = unit;
        h = (h ^ folded) * 16777619u;
    }
    // The table takes the low bits: spread the high ones into them.
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

Node::Indexes &Node::indexes() const
{
    if (!m_indexes)
        m_indexes = std::make_unique<Indexes>();
    return *m_indexes;
}

std::ptrdiff_t Node::keyAt(const QString &n) const
{
    const auto nameOf = [this](std::size_t i) -> const QString & { return m_keys[i]->name; };
    if (m_keys.size() < NameIndex::kFrom)
        return NameIndex::scan(n, m_keys.size(), nameOf);
    return indexes().keys.find(n, m_keys.size(), nameOf);
}

std::ptrdiff_t Node::valueAt(const QString &n) const
{
    const auto nameOf = [this](std::size_t i) -> const QString & { return m_values[i].name; };
    if (m_values.size() < NameIndex::kFrom)
        return NameIndex::scan(n, m_values.size(), nameOf);
    return indexes().values.find(n, m_values.size(), nameOf);
}

Node *Node::child(const QString &n) const
{
    const std::ptrdiff_t at = keyAt(n);
    return at < 0 ? nullptr : m_keys[std::size_t(at)].get();
}

const Value *Node::value(const QString &n) const
{
    const std::ptrdiff_t at = valueAt(n);
    return at < 0 ? nullptr : &m_values[std::size_t(at)];
}

Node &Node::addKey(std::unique_ptr<Node> key)
{
    m_keys.push_back(std::move(key));
    if (m_indexes)
        m_indexes->keys.appended(m_keys.back()->name, m_keys.size() - 1);
    return *m_keys.back();
}

void Node::addValue(Value v)
{
    m_values.push_back(std::move(v));
    if (m_indexes)
        m_indexes->values.appended(m_values.back().name, m_values.size() - 1);
}

bool Node::removeKey(const QString &n)
{
    const std::ptrdiff_t at = keyAt(n);
    if (at < 0)
        return false;
    m_keys.erase(m_keys.begin() + at);
    if (m_indexes)
        m_indexes->keys.removed();
    return true;
}

bool Node::removeValue(const QString &n)
{
    const std::ptrdiff_t at = valueAt(n);
    if (at < 0)
        return false;
    m_values.erase(m_values.begin() + at);
    if (m_indexes)
        m_indexes->values.removed();
    return true;
}

void Node::clearKeys()
{
    m_keys.clear();
    if (m_indexes)
        m_indexes->keys.removed();
}

void Node::clearValues()
{
    m_values.clear();
    if (m_indexes)
        m_indexes->values.removed();
}

bool readTree(const QByteArray &bytes, Node &root) { return JsonReader(bytes).document(root); }

std::optional<std::string> writeTree(const Node &root, Layout layout, std::size_t sizeHint, std::size_t maxBytes)
{
    JsonWriter json(layout, sizeHint, maxBytes);
    json.document(root);
    return json.take();
}

} // namespace platform::store
