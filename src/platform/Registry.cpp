/*
 * Implements Registry over the store: each read runs a lambda over the current tree through
 * withStore, and each change runs one through modifyStore that sets dirty only when it alters the
 * tree. The object holds just the root, the rights for the next open, and the open key as segments
 * in the store's spelling along with the rights it was opened with. Every operation on the open
 * key looks it up again by those segments, so a key deleted meanwhile makes reads empty and writes
 * fail. Paths are resolved into segments before each lookup, and the folder functions pick each
 * root's store file.
 */
#include "platform/Registry.h"

#include "platform/RegistryStore.h"
#include "platform/RegistryTree.h"
#include "platform/UserFolders.h"

#include <QDir>

#include <cmath>
#include <optional>

#include <unistd.h>

namespace platform {

using store::kMaxKeyDepth;
using store::modifyStore;
using store::Node;
using store::Value;
using store::withStore;

namespace {

// Set by setUserConfigDir and setSystemConfigDir; an empty text means no override, because the
// getters use these only when non-empty.
QString g_userDirOverride;
QString g_systemDirOverride;

// Follows one child per segment: an empty list yields the root itself, and any missing segment
// yields null.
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
    // The value is copied out inside the lambda, so the result holds no pointer into the tree
    // after withStore returns.
    return withStore(root, [&](const Node &tree) -> std::optional<Value> {
        const Node *n = findNode(tree, segs);
        const Value *v = n ? n->value(name) : nullptr;
        if (!v)
            return std::nullopt;
        return *v;
    });
}

// Used inside changes; the const_cast only removes the const that the static_cast added, since
// root itself is mutable.
Node *findNode(Node &root, const QStringList &segs)
{
    return const_cast<Node *>(findNode(static_cast<const Node &>(root), segs));
}

// Finds or creates the key; `spelled` receives the stored spelling.
Node *makeNode(Node &root, const QStringList &segs, QStringList &spelled, bool &dirty)
{
    // Reuses existing segments and creates only the missing ones, with the caller's spelling;
    // dirty is set only on creation. Example: with A\B stored and segs [A, B, C], only C is made
    // and spelled becomes [A, B, C].
    Node *n = &root;
    spelled.clear();
    for (const QString &s : segs) {
        Node *c = n->child(s);
        if (!c) {
            auto created = std::make_unique<Node>();
            created->name = s;
            c = &n->addKey(std::move(created));
            dirty = true;
        }
        spelled << c->name;
        n = c;
    }
    return n;
}

// Falls back to the caller's segments when one is missing; openKey calls it only after findNode
// found the whole path in the same withStore call.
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

// Example: with the open key [Software, App], "Ui\Colors" gives [Software, App, Ui, Colors] and
// "\Ui" gives [Ui]. Empty segments are dropped, so "" gives the open key and "\" gives the root.
QStringList Registry::resolve(const QString &path) const
{
    QStringList segs;
    if (m_open && !path.startsWith(QLatin1Char('\\')))
        segs = m_path;
    for (const QString &s : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
        segs << s;
    return segs;
}

RegFailure Registry::lastFailure(RegRoot root) { return store::lastFailure(root); }

QString Registry::keepDamagedStoreAside(RegRoot root) { return store::keepDamagedAside(root); }

bool Registry::canWriteLocalMachine() { return ::geteuid() == 0; }

// The current user root always passes; the local machine root needs an effective uid of 0.
bool Registry::mayModifyRoot() const
{
    return m_root == RegRoot::CurrentUser || canWriteLocalMachine();
}

bool Registry::allowed(std::uint32_t needed) const
{
    // Every requested bit must be among the rights the key was opened with; with no key open this
    // is always false.
    return m_open && (m_keyAccess & needed) == needed;
}

bool Registry::openKey(const QString &path, bool canCreate)
{
    const QStringList segs = resolve(path);
    // Checked before any lookup, so a non-root user opening a local machine key with the default
    // AllAccess fails even when the key exists.
    if ((m_access & RegAccess::Modifying) && !mayModifyRoot())
        return false;
    if (segs.size() > kMaxKeyDepth)
        return false;
    // The existence test and the stored spelling come from one withStore call, so both see the
    // same tree.
    const std::optional<QStringList> existing = withStore(m_root, [&](const Node &tree) -> std::optional<QStringList> {
        if (!findNode(tree, segs))
            return std::nullopt;
        return spellingOf(tree, segs);
    });
    if (existing) {
        m_path = *existing;
    } else {
        // Creating a key needs both canCreate and the right to modify the root, even when the
        // requested rights are read-only.
        if (!canCreate || !mayModifyRoot())
            return false;
        QStringList spelled;
        // If another process created the key between the two store calls, makeNode finds every
        // segment and leaves dirty false.
        const bool ok = modifyStore(m_root, [&](Node &t, bool &dirty) {
            makeNode(t, segs, spelled, dirty);
            return true;
        });
        if (!ok)
            return false;
        m_path = spelled;
    }
    m_open = true;
    // A copy: a later setAccess changes only the rights of the next openKey.
    m_keyAccess = m_access;
    return true;
}

bool Registry::openKeyReadOnly(const QString &path)
{
    // m_access is swapped only for this call and restored whatever openKey returns.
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
    // Empty segments would name the root, which cannot be deleted.
    if (segs.isEmpty() || !mayModifyRoot())
        return false;
    return modifyStore(m_root, [&](Node &t, bool &dirty) {
        Node *parent = findNode(t, segs.mid(0, segs.size() - 1));
        // A missing parent or child leaves dirty false and reports failure.
        if (!parent || !parent->removeKey(segs.last()))
            return false;
        dirty = true;
        return true;
    });
}

bool Registry::hasSubKeys() const
{
    // Needs QueryValue rather than EnumerateSubKeys.
    if (!allowed(RegAccess::QueryValue))
        return false;
    return withStore(m_root, [&](const Node &tree) {
        const Node *n = findNode(tree, m_path);
        return n && !n->keys().empty();
    });
}

QStringList Registry::keyNames() const
{
    QStringList out;
    if (!allowed(RegAccess::EnumerateSubKeys))
        return out;
    withStore(m_root, [&](const Node &tree) {
        if (const Node *n = findNode(tree, m_path))
            for (const auto &k : n->keys())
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
            for (const Value &v : n->values())
                out << v.name;
    });
    return out;
}

RegValueType Registry::valueType(const QString &name) const
{
    // A missing key, a missing value or lacking rights all give None, which is what valueExists
    // tests for.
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
        if (!n || !n->removeValue(name))
            return false;
        dirty = true;
        return true;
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
    // Any non-zero integer reads as true; a String or Float value yields empty.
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
    // Needs SetValue on the open key, and the root must still be modifiable.
    if (!allowed(RegAccess::SetValue) || !mayModifyRoot())
        return false;
    return modifyStore(m_root, [&](Node &t, bool &dirty) {
        Node *n = findNode(t, m_path);
        if (!n)
            return false; // the key was deleted meanwhile
        // All three fields are filled whatever the type, with the unused ones zero or empty.
        Value nv;
        nv.type = type;
        nv.s = s;
        nv.i = i;
        nv.d = d;
        // An existing value keeps its stored spelling of the name, and the store is marked dirty
        // only when sameAs reports a difference, so rewriting an unchanged value leaves the file
        // untouched.
        if (Value *old = n->value(name)) {
            nv.name = old->name;
            if (!old->sameAs(nv)) {
                *old = nv;
                dirty = true;
            }
        } else {
            nv.name = name;
            n->addValue(std::move(nv));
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
    // NaN and infinities are refused before the store is touched.
    if (!std::isfinite(value))
        return false;
    return writeValue(name, RegValueType::Float, QString(), 0, value);
}

void Registry::setUserConfigDir(const QString &dir) { g_userDirOverride = dir; }
void Registry::setSystemConfigDir(const QString &dir) { g_systemDirOverride = dir; }

// Order: test override, then NIMBREL_CONFIG_HOME used as given, with nothing appended; otherwise
// XDG_CONFIG_HOME if absolute, else ~/.config, with "/corvane" appended.
QString Registry::userConfigDir()
{
    if (!g_userDirOverride.isEmpty())
        return g_userDirOverride;
    const QString env = qEnvironmentVariable("NIMBREL_CONFIG_HOME");
    if (!env.isEmpty())
        return env;
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = HomeFolder() + QStringLiteral("/.config");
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

QString Registry::storeFile(RegRoot root)
{
    // Both roots use the same file name, registry.json, each in its own folder.
    return (root == RegRoot::CurrentUser ? userConfigDir() : systemConfigDir()) + QStringLiteral("/registry.json");
}

} // namespace platform
