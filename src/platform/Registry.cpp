#include "platform/Registry.h"

#include "platform/Log.h"
#include "platform/TrustedPath.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const char *const kFormatTag = "nimbrel-registry";
constexpr int kFormatVersion = 1;
// A writer that holds the lock longer than this is taken as stuck: give up
// instead of freezing the caller.
constexpr auto kLockPatience = std::chrono::seconds(5);
// Deeper keys are refused: the file must stay within the JSON reader's
// nesting limit, or one bad path would make the whole store unreadable.
constexpr int kMaxKeyDepth = 256;

QString g_userDirOverride;
QString g_systemDirOverride;

struct Value
{
    QString name;
    RegValueType type = RegValueType::None;
    QString s;
    std::int32_t i = 0;
    double d = 0.0;

    bool sameAs(const Value &o) const
    {
        if (type != o.type || name != o.name)
            return false;
        switch (type) {
        case RegValueType::String: return s == o.s;
        case RegValueType::Integer: return i == o.i;
        case RegValueType::Float: return d == o.d;
        case RegValueType::None: break;
        }
        return true;
    }
};

struct Node
{
    QString name;
    std::vector<Value> values;
    std::vector<std::unique_ptr<Node>> keys;

    Node *child(const QString &n) const
    {
        for (const auto &k : keys)
            if (k->name.compare(n, Qt::CaseInsensitive) == 0)
                return k.get();
        return nullptr;
    }
    const Value *value(const QString &n) const
    {
        for (const auto &v : values)
            if (v.name.compare(n, Qt::CaseInsensitive) == 0)
                return &v;
        return nullptr;
    }
    Value *value(const QString &n)
    {
        return const_cast<Value *>(static_cast<const Node *>(this)->value(n));
    }
};

enum class LoadStatus { Missing, Ok, Corrupt, Unreadable };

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

// Reads the store's JSON in one pass straight into the tree: going through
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
                n.values.clear();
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
                        n.values.push_back(std::move(v));
                    else
                        valuesOk = false;
                });
                break;
            case Member::Keys:
                n.keys.clear();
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
                        n.keys.push_back(std::move(child));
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
// copy.
class JsonWriter
{
public:
    // `sizeHint`: the size of the file written last, which the new one is
    // most likely close to.
    explicit JsonWriter(std::size_t sizeHint) { m_out.reserve(sizeHint + sizeHint / 8 + 4096); }

    const std::string &text() const { return m_out; }

    void document(const Node &root)
    {
        m_out += "{\n    \"";
        m_out += kFormatTag;
        m_out += "\": ";
        number(kFormatVersion);
        m_out += ",\n    \"root\": ";
        node(root, 1);
        m_out += "\n}\n";
    }

private:
    void indent(int level) { m_out.append(std::size_t(level) * 4, ' '); }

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

    void field(const char *name, int level)
    {
        indent(level);
        m_out += '"';
        m_out += name;
        m_out += "\": ";
    }

    void value(const Value &v, int level)
    {
        m_out += "{\n";
        field("data", level + 1);
        switch (v.type) {
        case RegValueType::String: string(v.s); break;
        case RegValueType::Integer: number(v.i); break;
        case RegValueType::Float:
            m_out += QByteArray::number(v.d, 'g', QLocale::FloatingPointShortest).toStdString();
            break;
        case RegValueType::None: m_out += "null"; break;
        }
        m_out += ",\n";
        field("name", level + 1);
        string(v.name);
        m_out += ",\n";
        field("type", level + 1);
        m_out += '"';
        m_out += typeTag(v.type);
        m_out += "\"\n";
        indent(level);
        m_out += '}';
    }

    template<typename List, typename Each>
    void array(const List &items, int level, Each each)
    {
        if (items.empty()) {
            m_out += "[\n";
            indent(level);
            m_out += ']';
            return;
        }
        m_out += "[\n";
        bool first = true;
        for (const auto &item : items) {
            if (!first)
                m_out += ",\n";
            first = false;
            indent(level + 1);
            each(item, level + 1);
        }
        m_out += '\n';
        indent(level);
        m_out += ']';
    }

    void node(const Node &n, int level)
    {
        m_out += "{\n";
        field("keys", level + 1);
        array(n.keys, level + 1, [this](const std::unique_ptr<Node> &k, int l) { node(*k, l); });
        m_out += ",\n";
        if (!n.name.isEmpty()) {
            field("name", level + 1);
            string(n.name);
            m_out += ",\n";
        }
        field("values", level + 1);
        array(n.values, level + 1, [this](const Value &v, int l) { value(v, l); });
        m_out += '\n';
        indent(level);
        m_out += '}';
    }

    std::string m_out;
};

const char *const kStoreName = "registry.json";
const char *const kBadName = "registry.json.bad";
const char *const kLockName = "registry.json.lock";
// Temporary files are "registry.json." and this many letters or digits.
constexpr int kTempSuffixLength = 6;

// What identifies one version of the store file: replacing the file gives a
// new inode, editing it in place a new size or modification time, and a new
// status-change time, which unlike the modification time cannot be set back.
struct FileKey
{
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    std::int64_t ctimeSec = 0;
    long ctimeNsec = 0;

    static FileKey of(const struct stat &st)
    {
        FileKey k;
        k.dev = st.st_dev;
        k.ino = st.st_ino;
        k.size = st.st_size;
        k.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        k.mtimeNsec = st.st_mtim.tv_nsec;
        k.ctimeSec = static_cast<std::int64_t>(st.st_ctim.tv_sec);
        k.ctimeNsec = st.st_ctim.tv_nsec;
        return k;
    }
    bool operator==(const FileKey &) const = default;
};

// Opens the store file `name` in the folder `dirfd` without following a
// link. A link, a directory or any other non-regular file is Unreadable: it
// reads as empty and is never replaced.
LoadStatus openStoreFile(int dirfd, const char *name, UniqueFd &fd, struct stat &st)
{
    fd.reset(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid())
        return errno == ENOENT ? LoadStatus::Missing : LoadStatus::Unreadable;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fd.reset();
        return LoadStatus::Unreadable;
    }
    return LoadStatus::Ok;
}

bool readAll(int fd, QByteArray &bytes, off_t sizeHint)
{
    bytes.clear();
    bytes.reserve(static_cast<qsizetype>(std::max<off_t>(sizeHint, 0)) + 1);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buf, n);
    }
}

LoadStatus parseTree(const QByteArray &bytes, Node &root)
{
    root = Node();
    if (!JsonReader(bytes).document(root)) {
        root = Node();
        return LoadStatus::Corrupt;
    }
    return LoadStatus::Ok;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // a write that makes no progress would loop for ever
        p += n;
        left -= n;
    }
    return true;
}

// Writes `bytes` as `finalName` in the folder `dirfd`: into a new file
// created exclusively under a "registry.json.XXXXXX" name, then renamed over
// the final name. A link at the final name is replaced, never followed.
// On success `written` keeps the new file open and `st` describes it.
bool replaceFile(int dirfd, const char *finalName, QByteArrayView bytes, mode_t mode, UniqueFd &written,
                 struct stat &st)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        temp = QByteArray(kStoreName) + '.';
        for (int i = 0; i < kTempSuffixLength; ++i)
            temp += kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))];
        fd.reset(::openat(dirfd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST)
            return false;
    }
    if (!fd.valid())
        return false;
    // A file system that cannot sync (EINVAL) still gets the file.
    const bool ok = ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), bytes) &&
                    (::fsync(fd.get()) == 0 || errno == EINVAL) &&
                    ::renameat(dirfd, temp.constData(), dirfd, finalName) == 0;
    if (!ok) {
        ::unlinkat(dirfd, temp.constData(), 0);
        return false;
    }
    // After the rename, which gives the file a new status-change time. Should
    // that fail, a key that matches nothing makes the next read parse the file.
    if (::fstat(fd.get(), &st) != 0)
        st = {};
    written = std::move(fd);
    return true;
}

bool isStoreTempName(const char *name)
{
    const std::size_t prefix = std::strlen(kStoreName) + 1;
    if (std::strncmp(name, kStoreName, prefix - 1) != 0 || name[prefix - 1] != '.')
        return false;
    const char *suffix = name + prefix;
    if (std::strlen(suffix) != kTempSuffixLength)
        return false;
    for (const char *c = suffix; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

// Removes temporary files that a writer killed mid-write left behind. Runs
// under the store's lock, when no writer of ours has one open. Only regular
// files of this user are removed; a link of that name is left alone.
void removeStaleTemps(int dirfd)
{
    const int scan = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (scan < 0)
        return;
    DIR *dir = ::fdopendir(scan);
    if (!dir) {
        ::close(scan);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent *e = ::readdir(dir)) {
        struct stat st;
        if (isStoreTempName(e->d_name) && ::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            stale.emplace_back(e->d_name);
    }
    ::closedir(dir);
    for (const std::string &name : stale)
        ::unlinkat(dirfd, name.c_str(), 0);
}

// Opens the store's folder through a path no other user can steer. For a
// change the folder must be ours, and it is made, with any missing folder
// above it, when it is not there; for a read root's will do too. Either way
// no one else may write into it: they could plant a store there or remove
// ours. The reason in `why` when it fails.
UniqueFd openStoreDir(const QString &dir, bool forChange, mode_t createMode, QString &why)
{
    UniqueFd fd = OpenTrustedFolder(dir, true, forChange ? createMode : 0, &why);
    if (!fd.valid())
        return fd;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        why = QStringLiteral("\"%1\": %2").arg(dir, qt_error_string(errno));
        return UniqueFd();
    }
    if (forChange ? st.st_uid != ::geteuid() : !IsTrustedOwner(st.st_uid)) {
        why = QStringLiteral("\"%1\" belongs to another user").arg(dir);
        return UniqueFd();
    }
    if (WritableByOthers(fd.get(), st)) {
        why = QStringLiteral("\"%1\" can be written by other users").arg(dir);
        return UniqueFd();
    }
    return fd;
}

// Exclusive lock on "<store>.lock" in the store's folder, held for the life
// of the object. The wait blocks in the kernel, which hands the lock on as
// soon as it is free, and ends after kLockPatience.
class StoreLock
{
public:
    explicit StoreLock(int dirfd)
    {
        // Only the writers need the lock file: nobody else may open it, or
        // another user could hold the machine-wide store's lock.
        UniqueFd fd(::openat(dirfd, kLockName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        struct stat st;
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
            ::fchmod(fd.get(), 0600);
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            m_fd = std::move(fd);
            return;
        }
        if (errno == EWOULDBLOCK && waitForLock(fd, LockId{st.st_dev, st.st_ino}))
            m_fd = std::move(fd);
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    // Closing the descriptor releases the lock.
    bool locked() const { return m_fd.valid(); }

private:
    using LockId = std::pair<dev_t, ino_t>;

    // Lock files whose helper was left waiting after the deadline. While one
    // waits, later writes to the same store poll until the deadline instead
    // of leaving one more thread and descriptor behind each.
    static std::mutex &strandedMutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<LockId> &stranded()
    {
        static std::vector<LockId> v;
        return v;
    }
    static bool isStranded(LockId id)
    {
        std::lock_guard<std::mutex> g(strandedMutex());
        const auto &v = stranded();
        return std::find(v.begin(), v.end(), id) != v.end();
    }
    static bool pollForLock(int fd)
    {
        const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        qCDebug(lcPlatform).noquote() << "The settings lock is still held since an earlier write timed out";
        return false;
    }

    // flock has no time-out: a helper thread blocks in it while this thread
    // waits with a deadline. A helper that gets the lock after the deadline
    // closes its descriptor, which releases the lock at once.
    static bool waitForLock(UniqueFd &fd, LockId id)
    {
        if (isStranded(id))
            return pollForLock(fd.get());
        struct Wait
        {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            bool abandoned = false;
            bool ok = false;
        };
        auto w = std::make_shared<Wait>();
        const int raw = fd.get();
        try {
            std::thread([w, raw, id] {
                int r;
                do
                    r = ::flock(raw, LOCK_EX);
                while (r != 0 && errno == EINTR);
                std::lock_guard<std::mutex> g(w->m);
                if (w->abandoned) {
                    ::close(raw);
                    std::lock_guard<std::mutex> s(strandedMutex());
                    auto &v = stranded();
                    v.erase(std::remove(v.begin(), v.end(), id), v.end());
                    return;
                }
                w->done = true;
                w->ok = r == 0;
                w->cv.notify_all();
            }).detach();
        } catch (const std::system_error &e) {
            qCDebug(lcPlatform).noquote() << "No thread to wait for the settings lock:" << e.what();
            return false;
        }
        std::unique_lock<std::mutex> g(w->m);
        if (!w->cv.wait_for(g, kLockPatience, [&] { return w->done; })) {
            w->abandoned = true;
            fd.release(); // the helper closes it
            std::lock_guard<std::mutex> s(strandedMutex());
            stranded().push_back(id);
            return false;
        }
        return w->ok;
    }

    UniqueFd m_fd;
};

QString storeDir(RegRoot root)
{
    return root == RegRoot::CurrentUser ? Registry::userConfigDir() : Registry::systemConfigDir();
}

// The parsed store of each root, reused while its file is unchanged. The
// cache keeps the file open so that its inode cannot be reused by a newer
// file with the same size and time stamp.
struct CachedStore
{
    QString file;
    FileKey key;
    UniqueFd fd;
    Node tree;
    // The file the last change replaced. Closing its last descriptor frees
    // its blocks, which takes milliseconds for a large store: that waits for
    // the next change or the end of the process instead of delaying this one.
    UniqueFd replaced;
    // The file does not parse: it reads as empty until it changes, without
    // being parsed again for every query.
    bool damaged = false;
    // Why the store was last not read, so that it is logged once.
    QString refusal;

    void clear()
    {
        file.clear();
        fd.reset();
        tree = Node();
        damaged = false;
    }
    bool holds(const QString &f, const FileKey &k) const { return fd.valid() && file == f && key == k; }
};

std::mutex g_storeMutex; // guards g_cache; taken after the store's lock, never before
CachedStore g_cache[2];

CachedStore &cacheOf(RegRoot root) { return g_cache[root == RegRoot::CurrentUser ? 0 : 1]; }

// Brings the cache up to date from an opened store file; `bytes` receives
// the file's content when it had to be read.
LoadStatus loadInto(CachedStore &c, const QString &file, UniqueFd &fd, const struct stat &st, QByteArray *bytes)
{
    const FileKey key = FileKey::of(st);
    if (c.holds(file, key)) {
        if (!c.damaged)
            return LoadStatus::Ok;
        // Still damaged; a change needs its bytes to keep them aside.
        if (bytes && !readAll(fd.get(), *bytes, st.st_size))
            return LoadStatus::Unreadable;
        return LoadStatus::Corrupt;
    }
    c.clear();
    QByteArray local;
    QByteArray &data = bytes ? *bytes : local;
    if (!readAll(fd.get(), data, st.st_size))
        return LoadStatus::Unreadable;
    const LoadStatus status = parseTree(data, c.tree);
    c.damaged = status != LoadStatus::Ok;
    if (c.damaged)
        c.tree = Node();
    c.file = file;
    c.key = key;
    c.fd = std::move(fd);
    return status;
}

// The store of `root` for a query, under g_storeMutex; anything but a valid
// file reads as empty.
const Node &currentTree(RegRoot root)
{
    static const Node kEmpty;
    CachedStore &c = cacheOf(root);
    const QString file = Registry::storeFile(root);
    const QByteArray path = QFile::encodeName(file);
    struct stat st;
    if (::fstatat(AT_FDCWD, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        c.clear();
        return kEmpty;
    }
    // The file parsed last, unchanged: it was opened through a trusted path
    // and is still held open, so its inode is that very file.
    if (c.holds(file, FileKey::of(st)))
        return c.tree;
    // A store in a folder another user could have filled is not read.
    QString why;
    const UniqueFd dirfd = openStoreDir(storeDir(root), false, 0, why);
    if (!dirfd.valid()) {
        c.clear();
        if (c.refusal != why) {
            qCDebug(lcPlatform).noquote() << "Settings not read:" << why;
            c.refusal = why;
        }
        return kEmpty;
    }
    UniqueFd fd;
    LoadStatus status = openStoreFile(dirfd.get(), kStoreName, fd, st);
    if (status == LoadStatus::Ok)
        status = loadInto(c, file, fd, st, nullptr);
    if (status != LoadStatus::Ok && status != LoadStatus::Corrupt) {
        c.clear();
        return kEmpty;
    }
    return c.tree; // empty while damaged
}

// Runs a query on the store of `root` as it is now.
template<typename F>
auto withStore(RegRoot root, F &&query)
{
    std::lock_guard<std::mutex> g(g_storeMutex);
    return query(currentTree(root));
}

// Runs one change under the store's lock on a freshly read tree. The change
// returns false to refuse (nothing is written) and sets `dirty` when it
// altered the tree.
bool modifyStore(RegRoot root, const std::function<bool(Node &, bool &)> &change)
{
    const bool privateStore = root == RegRoot::CurrentUser;
    const QString dir = storeDir(root);
    QString why;
    const UniqueFd dirfd = openStoreDir(dir, true, privateStore ? 0700 : 0755, why);
    if (!dirfd.valid()) {
        qCDebug(lcPlatform).noquote() << "Settings not stored:" << why;
        return false;
    }
    StoreLock lock(dirfd.get());
    if (!lock.locked()) {
        qCDebug(lcPlatform).noquote() << "Settings not stored: the lock in" << dir << "was not granted in time";
        return false;
    }
    std::lock_guard<std::mutex> g(g_storeMutex);
    removeStaleTemps(dirfd.get());

    const QString file = Registry::storeFile(root);
    CachedStore &c = cacheOf(root);
    UniqueFd fd;
    struct stat st;
    QByteArray bytes;
    LoadStatus status = openStoreFile(dirfd.get(), kStoreName, fd, st);
    if (status == LoadStatus::Ok)
        status = loadInto(c, file, fd, st, &bytes);
    if (status == LoadStatus::Unreadable) {
        // Never replace what we could not read, nor a link.
        qCDebug(lcPlatform).noquote() << "Settings not stored:" << file << "is unreadable, a link or not a file";
        return false;
    }
    if (status != LoadStatus::Ok)
        c.clear(); // missing or corrupt: start from an empty tree

    bool dirty = false;
    const bool accepted = change(c.tree, dirty);
    if (!accepted || !dirty) {
        if (dirty || status != LoadStatus::Ok)
            c.clear(); // a refused change may have left traces
        return accepted;
    }
    if (status == LoadStatus::Corrupt) {
        // Keep the unreadable content aside; without that copy, refuse.
        UniqueFd badFd;
        struct stat badSt;
        if (!replaceFile(dirfd.get(), kBadName, bytes, 0600, badFd, badSt)) {
            qCDebug(lcPlatform).noquote() << "Settings not stored: the damaged" << file << "cannot be kept aside";
            c.clear();
            return false;
        }
    }

    JsonWriter json(status == LoadStatus::Ok ? std::size_t(std::max<off_t>(st.st_size, 0)) : 0);
    json.document(c.tree);
    const QByteArrayView out(json.text().data(), qsizetype(json.text().size()));
    UniqueFd written;
    if (!replaceFile(dirfd.get(), kStoreName, out, privateStore ? 0600 : 0644, written, st)) {
        qCDebug(lcPlatform).noquote() << "Settings not stored:" << file
                                      << "cannot be written:" << qt_error_string(errno);
        c.clear();
        return false;
    }
    c.replaced = c.fd.valid() ? std::move(c.fd) : std::move(fd);
    c.file = file;
    c.key = FileKey::of(st);
    c.fd = std::move(written);
    return true;
}

const Node *findNode(const Node &root, const QStringList &segs)
{
    const Node *n = &root;
    for (const QString &s : segs) {
        n = n->child(s);
        if (!n)
            return nullptr;
    }
    return n;
}

// The value `name` of the key at `segs` as the store holds it now.
std::optional<Value> storedValue(RegRoot root, const QStringList &segs, const QString &name)
{
    return withStore(root, [&](const Node &tree) -> std::optional<Value> {
        const Node *n = findNode(tree, segs);
        const Value *v = n ? n->value(name) : nullptr;
        if (!v)
            return std::nullopt;
        return *v;
    });
}

Node *findNode(Node &root, const QStringList &segs)
{
    return const_cast<Node *>(findNode(static_cast<const Node &>(root), segs));
}

// Finds or creates the key; `spelled` receives the stored spelling.
Node *makeNode(Node &root, const QStringList &segs, QStringList &spelled, bool &dirty)
{
    Node *n = &root;
    spelled.clear();
    for (const QString &s : segs) {
        Node *c = n->child(s);
        if (!c) {
            auto created = std::make_unique<Node>();
            created->name = s;
            c = created.get();
            n->keys.push_back(std::move(created));
            dirty = true;
        }
        spelled << c->name;
        n = c;
    }
    return n;
}

QStringList spellingOf(const Node &root, const QStringList &segs)
{
    QStringList out;
    const Node *n = &root;
    for (const QString &s : segs) {
        n = n->child(s);
        if (!n)
            return segs;
        out << n->name;
    }
    return out;
}

} // namespace

Registry::Registry(RegRoot root, std::uint32_t access) : m_root(root), m_access(access) {}

void Registry::setRoot(RegRoot root)
{
    closeKey();
    m_root = root;
}

QStringList Registry::resolve(const QString &path) const
{
    QStringList segs;
    if (m_open && !path.startsWith(QLatin1Char('\\')))
        segs = m_path;
    for (const QString &s : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        segs << s;
    return segs;
}

bool Registry::canWriteLocalMachine() { return ::geteuid() == 0; }

bool Registry::mayModifyRoot() const
{
    return m_root == RegRoot::CurrentUser || canWriteLocalMachine();
}

bool Registry::allowed(std::uint32_t needed) const
{
    return m_open && (m_keyAccess & needed) == needed;
}

bool Registry::openKey(const QString &path, bool canCreate)
{
    const QStringList segs = resolve(path);
    if ((m_access & RegAccess::Modifying) && !mayModifyRoot())
        return false;
    if (segs.size() > kMaxKeyDepth)
        return false;
    const std::optional<QStringList> existing = withStore(m_root, [&](const Node &tree) -> std::optional<QStringList> {
        if (!findNode(tree, segs))
            return std::nullopt;
        return spellingOf(tree, segs);
    });
    if (existing) {
        m_path = *existing;
    } else {
        if (!canCreate || !mayModifyRoot())
            return false;
        QStringList spelled;
        const bool ok = modifyStore(m_root, [&](Node &t, bool &dirty) {
            makeNode(t, segs, spelled, dirty);
            return true;
        });
        if (!ok)
            return false;
        m_path = spelled;
    }
    m_open = true;
    m_keyAccess = m_access;
    return true;
}

bool Registry::openKeyReadOnly(const QString &path)
{
    const std::uint32_t saved = m_access;
    m_access = RegAccess::Read;
    const bool ok = openKey(path, false);
    m_access = saved;
    return ok;
}

void Registry::closeKey()
{
    m_open = false;
    m_keyAccess = 0;
    m_path.clear();
}

QString Registry::currentPath() const { return m_path.join(QLatin1Char('\\')); }

bool Registry::keyExists(const QString &path) const
{
    const QStringList segs = resolve(path);
    return withStore(m_root, [&](const Node &tree) { return findNode(tree, segs) != nullptr; });
}

bool Registry::createKey(const QString &path)
{
    const QStringList segs = resolve(path);
    if (!mayModifyRoot() || segs.size() > kMaxKeyDepth)
        return false;
    return modifyStore(m_root, [&](Node &t, bool &dirty) {
        QStringList spelled;
        makeNode(t, segs, spelled, dirty);
        return true;
    });
}

bool Registry::deleteKey(const QString &path)
{
    const QStringList segs = resolve(path);
    if (segs.isEmpty() || !mayModifyRoot())
        return false;
    return modifyStore(m_root, [&](Node &t, bool &dirty) {
        Node *parent = findNode(t, segs.mid(0, segs.size() - 1));
        if (!parent)
            return false;
        for (auto it = parent->keys.begin(); it != parent->keys.end(); ++it) {
            if ((*it)->name.compare(segs.last(), Qt::CaseInsensitive) == 0) {
                parent->keys.erase(it);
                dirty = true;
                return true;
            }
        }
        return false;
    });
}

bool Registry::hasSubKeys() const
{
    if (!allowed(RegAccess::QueryValue))
        return false;
    return withStore(m_root, [&](const Node &tree) {
        const Node *n = findNode(tree, m_path);
        return n && !n->keys.empty();
    });
}

QStringList Registry::keyNames() const
{
    QStringList out;
    if (!allowed(RegAccess::EnumerateSubKeys))
        return out;
    withStore(m_root, [&](const Node &tree) {
        if (const Node *n = findNode(tree, m_path))
            for (const auto &k : n->keys)
                out << k->name;
    });
    return out;
}

QStringList Registry::valueNames() const
{
    QStringList out;
    if (!allowed(RegAccess::QueryValue))
        return out;
    withStore(m_root, [&](const Node &tree) {
        if (const Node *n = findNode(tree, m_path))
            for (const Value &v : n->values)
                out << v.name;
    });
    return out;
}

RegValueType Registry::valueType(const QString &name) const
{
    const std::optional<Value> v =
        allowed(RegAccess::QueryValue) ? storedValue(m_root, m_path, name) : std::nullopt;
    return v ? v->type : RegValueType::None;
}

bool Registry::valueExists(const QString &name) const { return valueType(name) != RegValueType::None; }

bool Registry::deleteValue(const QString &name)
{
    if (!allowed(RegAccess::SetValue))
        return false;
    return modifyStore(m_root, [&](Node &t, bool &dirty) {
        Node *n = findNode(t, m_path);
        if (!n)
            return false;
        for (auto it = n->values.begin(); it != n->values.end(); ++it) {
            if (it->name.compare(name, Qt::CaseInsensitive) == 0) {
                n->values.erase(it);
                dirty = true;
                return true;
            }
        }
        return false;
    });
}

std::optional<QString> Registry::readString(const QString &name) const
{
    const std::optional<Value> v =
        allowed(RegAccess::QueryValue) ? storedValue(m_root, m_path, name) : std::nullopt;
    if (!v || v->type != RegValueType::String)
        return std::nullopt;
    return v->s;
}

std::optional<std::int32_t> Registry::readInteger(const QString &name) const
{
    const std::optional<Value> v =
        allowed(RegAccess::QueryValue) ? storedValue(m_root, m_path, name) : std::nullopt;
    if (!v || v->type != RegValueType::Integer)
        return std::nullopt;
    return v->i;
}

std::optional<bool> Registry::readBool(const QString &name) const
{
    const auto i = readInteger(name);
    if (!i)
        return std::nullopt;
    return *i != 0;
}

std::optional<double> Registry::readFloat(const QString &name) const
{
    const std::optional<Value> v =
        allowed(RegAccess::QueryValue) ? storedValue(m_root, m_path, name) : std::nullopt;
    if (!v || v->type != RegValueType::Float)
        return std::nullopt;
    return v->d;
}

bool Registry::writeValue(const QString &name, RegValueType type, const QString &s, std::int32_t i, double d)
{
    if (!allowed(RegAccess::SetValue) || !mayModifyRoot())
        return false;
    return modifyStore(m_root, [&](Node &t, bool &dirty) {
        Node *n = findNode(t, m_path);
        if (!n)
            return false; // the key was deleted meanwhile
        Value nv;
        nv.type = type;
        nv.s = s;
        nv.i = i;
        nv.d = d;
        if (Value *old = n->value(name)) {
            nv.name = old->name;
            if (!old->sameAs(nv)) {
                *old = nv;
                dirty = true;
            }
        } else {
            nv.name = name;
            n->values.push_back(nv);
            dirty = true;
        }
        return true;
    });
}

bool Registry::writeString(const QString &name, const QString &value)
{
    return writeValue(name, RegValueType::String, value, 0, 0.0);
}

bool Registry::writeInteger(const QString &name, std::int32_t value)
{
    return writeValue(name, RegValueType::Integer, QString(), value, 0.0);
}

bool Registry::writeBool(const QString &name, bool value) { return writeInteger(name, value ? 1 : 0); }

bool Registry::writeFloat(const QString &name, double value)
{
    if (!std::isfinite(value))
        return false;
    return writeValue(name, RegValueType::Float, QString(), 0, value);
}

void Registry::setUserConfigDir(const QString &dir) { g_userDirOverride = dir; }
void Registry::setSystemConfigDir(const QString &dir) { g_systemDirOverride = dir; }

QString Registry::userConfigDir()
{
    if (!g_userDirOverride.isEmpty())
        return g_userDirOverride;
    const QString env = qEnvironmentVariable("NIMBREL_CONFIG_HOME");
    if (!env.isEmpty())
        return env;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/corvane");
}

QString Registry::systemConfigDir()
{
    if (!g_systemDirOverride.isEmpty())
        return g_systemDirOverride;
    const QString env = qEnvironmentVariable("NIMBREL_SYSTEM_CONFIG_DIR");
    if (!env.isEmpty())
        return env;
    return QStringLiteral("/etc/xdg/corvane");
}

QString Registry::storeFile(RegRoot root) { return storeDir(root) + QStringLiteral("/registry.json"); }

} // namespace platform
