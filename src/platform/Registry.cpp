#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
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

bool parseNode(const QJsonObject &o, Node &n, int depth)
{
    if (depth > kMaxKeyDepth)
        return false;
    const QJsonValue vals = o.value(QStringLiteral("values"));
    const QJsonValue keys = o.value(QStringLiteral("keys"));
    if (!(vals.isArray() || vals.isUndefined()) || !(keys.isArray() || keys.isUndefined()))
        return false;
    for (const QJsonValue &jv : vals.toArray()) {
        if (!jv.isObject())
            return false;
        const QJsonObject vo = jv.toObject();
        const QJsonValue name = vo.value(QStringLiteral("name"));
        const QString type = vo.value(QStringLiteral("type")).toString();
        const QJsonValue data = vo.value(QStringLiteral("data"));
        if (!name.isString())
            return false;
        Value v;
        v.name = name.toString();
        if (type == QLatin1String("string") && data.isString()) {
            v.type = RegValueType::String;
            v.s = data.toString();
        } else if (type == QLatin1String("integer") && data.isDouble()) {
            const double x = data.toDouble();
            if (x != std::floor(x) || x < -2147483648.0 || x > 2147483647.0)
                return false;
            v.type = RegValueType::Integer;
            v.i = static_cast<std::int32_t>(x);
        } else if (type == QLatin1String("float") && data.isDouble()) {
            v.type = RegValueType::Float;
            v.d = data.toDouble();
        } else {
            return false;
        }
        n.values.push_back(std::move(v));
    }
    for (const QJsonValue &jk : keys.toArray()) {
        if (!jk.isObject())
            return false;
        const QJsonObject ko = jk.toObject();
        const QJsonValue name = ko.value(QStringLiteral("name"));
        if (!name.isString() || name.toString().isEmpty() || name.toString().contains(QLatin1Char('\\')))
            return false;
        auto child = std::make_unique<Node>();
        child->name = name.toString();
        if (!parseNode(ko, *child, depth + 1))
            return false;
        n.keys.push_back(std::move(child));
    }
    return true;
}

QJsonObject toJson(const Node &n)
{
    QJsonObject o;
    if (!n.name.isEmpty())
        o.insert(QStringLiteral("name"), n.name);
    QJsonArray vals;
    for (const Value &v : n.values) {
        QJsonObject vo;
        vo.insert(QStringLiteral("name"), v.name);
        vo.insert(QStringLiteral("type"), QString::fromLatin1(typeTag(v.type)));
        switch (v.type) {
        case RegValueType::String: vo.insert(QStringLiteral("data"), v.s); break;
        case RegValueType::Integer: vo.insert(QStringLiteral("data"), static_cast<double>(v.i)); break;
        case RegValueType::Float: vo.insert(QStringLiteral("data"), v.d); break;
        case RegValueType::None: break;
        }
        vals.append(vo);
    }
    QJsonArray keys;
    for (const auto &k : n.keys)
        keys.append(toJson(*k));
    o.insert(QStringLiteral("values"), vals);
    o.insert(QStringLiteral("keys"), keys);
    return o;
}

LoadStatus loadTree(const QString &file, Node &root)
{
    root = Node();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        if (!QFileInfo::exists(file))
            return LoadStatus::Missing;
        return LoadStatus::Unreadable;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return LoadStatus::Unreadable;
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return LoadStatus::Corrupt;
    const QJsonObject top = doc.object();
    if (top.value(QLatin1String(kFormatTag)).toInt(-1) != kFormatVersion)
        return LoadStatus::Corrupt;
    const QJsonValue r = top.value(QStringLiteral("root"));
    if (!r.isObject() || !parseNode(r.toObject(), root, 0)) {
        root = Node();
        return LoadStatus::Corrupt;
    }
    return LoadStatus::Ok;
}

bool ensureDir(const QString &dir, bool privateDir)
{
    QDir d(dir);
    if (d.exists())
        return true;
    if (!QDir().mkpath(dir))
        return false;
    if (privateDir)
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

bool saveTree(const QString &file, const Node &root, bool privateFile)
{
    QJsonObject top;
    top.insert(QLatin1String(kFormatTag), kFormatVersion);
    top.insert(QStringLiteral("root"), toJson(root));
    // QSaveFile writes through a link at the name: a planted link is
    // replaced by the store instead.
    if (QFileInfo(file).isSymLink() && !QFile::remove(file))
        return false;
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QFileDevice::Permissions perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!privateFile)
        perms |= QFileDevice::ReadGroup | QFileDevice::ReadOther;
    f.setPermissions(perms);
    const QByteArray bytes = QJsonDocument(top).toJson(QJsonDocument::Indented);
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

// Exclusive lock on "<store>.lock", held for the life of the object.
class StoreLock
{
public:
    explicit StoreLock(const QString &lockFile)
    {
        const QByteArray path = QFile::encodeName(lockFile);
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (m_fd < 0)
            return;
        const auto until = std::chrono::steady_clock::now() + kLockPatience;
        for (;;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_locked = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~StoreLock()
    {
        if (m_fd >= 0) {
            if (m_locked)
                ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    bool locked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

QString storeDir(RegRoot root)
{
    return root == RegRoot::CurrentUser ? Registry::userConfigDir() : Registry::systemConfigDir();
}

// Reads the store for a query; anything but a valid file reads as empty.
void readStore(RegRoot root, Node &tree)
{
    if (loadTree(Registry::storeFile(root), tree) != LoadStatus::Ok)
        tree = Node();
}

// Runs one change under the store's lock on a freshly read tree. The change
// returns false to refuse (nothing is written) and sets `dirty` when it
// altered the tree.
bool modifyStore(RegRoot root, const std::function<bool(Node &, bool &)> &change)
{
    const bool privateStore = root == RegRoot::CurrentUser;
    if (!ensureDir(storeDir(root), privateStore))
        return false;
    const QString file = Registry::storeFile(root);
    StoreLock lock(file + QStringLiteral(".lock"));
    if (!lock.locked())
        return false;
    Node tree;
    const LoadStatus status = loadTree(file, tree);
    if (status == LoadStatus::Unreadable)
        return false; // never replace what we could not read
    bool dirty = false;
    if (!change(tree, dirty))
        return false;
    if (!dirty)
        return true;
    if (status == LoadStatus::Corrupt) {
        const QString bad = file + QStringLiteral(".bad");
        QFile::remove(bad);
        QFile::copy(file, bad);
    }
    return saveTree(file, tree, privateStore);
}

Node *findNode(Node &root, const QStringList &segs)
{
    Node *n = &root;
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
    Node tree;
    readStore(root, tree);
    const Node *n = findNode(tree, segs);
    const Value *v = n ? n->value(name) : nullptr;
    if (!v)
        return std::nullopt;
    return *v;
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

QStringList spellingOf(Node &root, const QStringList &segs)
{
    QStringList out;
    Node *n = &root;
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
    Node tree;
    readStore(m_root, tree);
    if (findNode(tree, segs)) {
        m_path = spellingOf(tree, segs);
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
    Node tree;
    readStore(m_root, tree);
    return findNode(tree, resolve(path)) != nullptr;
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
    Node tree;
    readStore(m_root, tree);
    const Node *n = findNode(tree, m_path);
    return n && !n->keys.empty();
}

QStringList Registry::keyNames() const
{
    QStringList out;
    if (!allowed(RegAccess::EnumerateSubKeys))
        return out;
    Node tree;
    readStore(m_root, tree);
    if (const Node *n = findNode(tree, m_path))
        for (const auto &k : n->keys)
            out << k->name;
    return out;
}

QStringList Registry::valueNames() const
{
    QStringList out;
    if (!allowed(RegAccess::QueryValue))
        return out;
    Node tree;
    readStore(m_root, tree);
    if (const Node *n = findNode(tree, m_path))
        for (const Value &v : n->values)
            out << v.name;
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
