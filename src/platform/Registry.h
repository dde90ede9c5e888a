#pragma once

// Persistent, hierarchical settings store with two roots (current user and
// local machine). Keys are addressed by paths with "\" separators and are
// matched without regard to case; a name keeps the spelling it was first
// created with. Values are typed: string, 32-bit integer (Booleans are kept
// as integers 0/1) and double.
//
// Storage: one JSON file per root,
//   current user:  $NIMBREL_CONFIG_HOME/registry.json, else
//                  ($XDG_CONFIG_HOME or ~/.config)/corvane/registry.json
//   local machine: $NIMBREL_SYSTEM_CONFIG_DIR/registry.json, else
//                  /etc/xdg/corvane/registry.json
// (Registry::setUserConfigDir / setSystemConfigDir override both, for tests.)
// Every change takes an exclusive flock on "<file>.lock", re-reads the file,
// applies the change and replaces the file atomically, so that concurrent
// programs sharing a key keep each other's values and a crash leaves either
// the old or the new file. A file that cannot be parsed, or is larger than
// any store the program writes (16 MiB; a larger one is written in one
// line, a change beyond that refused), reads as empty; the next change keeps
// it aside as "<file>.bad" (renamed, not copied; "<file>.bad.1" and on when
// that name holds what may not be replaced) and writes a valid file. So does
// a file that is not the user's alone: one of another account (root's will
// do for the local machine) or that others may write into is never read,
// whether or not the user may read it. A file of the user's that exists but
// cannot be read, and anything but a regular file, is never overwritten.
// The lock file is the user's alone as well (OwnFile.h).
//
// The folder of a store is reached through a walk of its path from "/"
// (TrustedPath.h). A folder or link of another user on the way, or a folder
// others may write into without its sticky bit, makes the store read as
// empty and refuses every change; so does a store folder that anyone but its
// owner may write into. A change also needs the folder to be this user's,
// and makes it and any missing folder above it (mode 0700 for the current
// user, 0755 for the local machine).
//
// The local machine root is writable only by the superuser: opening one of
// its keys with any write right (the default rights included) fails for
// other users, who read it through openKeyReadOnly or RegAccess::Read.
// Keys nest at most 256 levels deep.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace platform {

enum class RegRoot { CurrentUser, LocalMachine };

enum class RegValueType { None, String, Integer, Float };

// Access rights of an open key (bit values as callers know them).
namespace RegAccess {
constexpr std::uint32_t QueryValue = 0x0001;
constexpr std::uint32_t SetValue = 0x0002;
constexpr std::uint32_t CreateSubKey = 0x0004;
constexpr std::uint32_t EnumerateSubKeys = 0x0008;
constexpr std::uint32_t Notify = 0x0010;
constexpr std::uint32_t CreateLink = 0x0020;
constexpr std::uint32_t Delete = 0x00010000;
constexpr std::uint32_t ReadControl = 0x00020000;
constexpr std::uint32_t WriteDac = 0x00040000;
constexpr std::uint32_t WriteOwner = 0x00080000;
constexpr std::uint32_t Read = ReadControl | QueryValue | EnumerateSubKeys | Notify;
constexpr std::uint32_t Write = ReadControl | SetValue | CreateSubKey;
constexpr std::uint32_t AllAccess = 0x000F003F;
// Rights that modify the store; refused on the local machine for non-root.
constexpr std::uint32_t Modifying = SetValue | CreateSubKey | CreateLink | Delete | WriteDac | WriteOwner;
} // namespace RegAccess

// Why the last change of a store that failed was not stored, in terms the
// user can act on.
struct RegFailure
{
    enum class Kind {
        None,
        SharedFolder, // others may write into `folder`; `detail` its mode, owner and group ("drwxrwxr-x ann users")
        OthersFolder, // `folder` belongs to another user, named in `detail`
        ReadOnly,     // `folder` cannot be written to or made in; `detail` the system's words
        Full,         // the disk holding `folder` is full, or the file-size limit reached
        Other,        // `folder` (or the file) failed; `detail` the system's words
    };
    Kind kind = Kind::None;
    QString folder;
    QString detail;
};

class Registry
{
public:
    explicit Registry(RegRoot root = RegRoot::CurrentUser, std::uint32_t access = RegAccess::AllAccess);

    RegRoot root() const { return m_root; }
    // Changing the root closes the open key.
    void setRoot(RegRoot root);
    // Rights used by the next openKey (the open key keeps the rights it was opened with).
    std::uint32_t access() const { return m_access; }
    void setAccess(std::uint32_t access) { m_access = access; }

    // Opens a key. A path starting with "\" or given while no key is open is
    // taken from the root; otherwise it is relative to the open key. With
    // canCreate a missing key (and missing parents) is created. False when the
    // key does not exist (and may not be created) or the rights are refused.
    bool openKey(const QString &path, bool canCreate);
    // Opens an existing key with read rights only.
    bool openKeyReadOnly(const QString &path);
    void closeKey();
    bool hasCurrentKey() const { return m_open; }
    // Path of the open key from the root, in the store's spelling.
    QString currentPath() const;

    bool keyExists(const QString &path) const;
    bool createKey(const QString &path);
    // Deletes a key with all its sub-keys. The root cannot be deleted.
    bool deleteKey(const QString &path);

    // Operations on the open key.
    bool hasSubKeys() const;
    QStringList keyNames() const;
    QStringList valueNames() const;
    bool valueExists(const QString &name) const;
    RegValueType valueType(const QString &name) const;
    bool deleteValue(const QString &name);

    // Typed reads: empty when the key or value is missing, the type does not
    // fit, the rights are lacking or the store cannot be read. A Boolean reads
    // an integer (non-zero = true); an integer reads a stored Boolean as 0/1.
    std::optional<QString> readString(const QString &name) const;
    std::optional<std::int32_t> readInteger(const QString &name) const;
    std::optional<bool> readBool(const QString &name) const;
    std::optional<double> readFloat(const QString &name) const;

    QString readString(const QString &name, const QString &dflt) const { return readString(name).value_or(dflt); }
    std::int32_t readInteger(const QString &name, std::int32_t dflt) const { return readInteger(name).value_or(dflt); }
    bool readBool(const QString &name, bool dflt) const { return readBool(name).value_or(dflt); }
    double readFloat(const QString &name, double dflt) const { return readFloat(name).value_or(dflt); }

    // Typed writes into the open key; false on any failure (nothing written).
    bool writeString(const QString &name, const QString &value);
    bool writeInteger(const QString &name, std::int32_t value);
    bool writeBool(const QString &name, bool value);
    // Non-finite values are refused.
    bool writeFloat(const QString &name, double value);

    // Why the last failed change of the store of `root` was refused.
    static RegFailure lastFailure(RegRoot root);
    // When the store file of `root` is damaged or not the user's alone: keeps
    // it aside as "<file>.bad" (or "<file>.bad.1" and on), as the next change
    // would, and starts a valid, empty store. The name it was kept as when it
    // was damaged, else empty (one that was not the user's alone is noted as
    // a foreign file with that name, OwnFile.h).
    static QString keepDamagedStoreAside(RegRoot root);

    // True when this process may modify the local machine root.
    static bool canWriteLocalMachine();

    // Folders holding the store files; an empty text restores the default.
    static void setUserConfigDir(const QString &dir);
    static void setSystemConfigDir(const QString &dir);
    static QString userConfigDir();
    static QString systemConfigDir();
    static QString storeFile(RegRoot root);

private:
    QStringList resolve(const QString &path) const;
    bool allowed(std::uint32_t needed) const;
    bool mayModifyRoot() const;
    bool writeValue(const QString &name, RegValueType type, const QString &s, std::int32_t i, double d);

    RegRoot m_root;
    std::uint32_t m_access;
    bool m_open = false;
    std::uint32_t m_keyAccess = 0;
    QStringList m_path; // segments of the open key
};

} // namespace platform
