#pragma once
// The settings store's tree of keys and values as the store file holds it,
// with the reader and writer of its JSON text.

#include "platform/Registry.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::store {

// Deeper keys are refused: the file must stay within the JSON reader's
// nesting limit, or one bad path would make the whole store unreadable.
constexpr int kMaxKeyDepth = 256;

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

// Finds a name among many siblings without comparing it with each: the
// siblings' positions by a hash of their case folding, the same folding
// QString::compare(..., Qt::CaseInsensitive) uses. A node makes one only once
// it holds kFrom keys or values (the store's keys are a handful each) and
// has been searched kScans times: making it costs about as much as that
// many searches one by one, so a store read once is not slowed down.
class NameIndex
{
public:
    static constexpr std::size_t kFrom = 32;
    static constexpr int kScans = 8;

    // The first of `count` names (nameOf(i)) that matches `name` without
    // regard to case, as a scan finds it; -1 when none does.
    template<typename NameOf>
    static std::ptrdiff_t scan(const QString &name, std::size_t count, const NameOf &nameOf)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (nameOf(i).compare(name, Qt::CaseInsensitive) == 0)
                return std::ptrdiff_t(i);
        return -1;
    }

    // As scan(), through the index once it pays.
    template<typename NameOf>
    std::ptrdiff_t find(const QString &name, std::size_t count, const NameOf &nameOf)
    {
        if (m_count != count && m_scans < kScans) {
            ++m_scans;
            return scan(name, count, nameOf);
        }
        if (m_count != count)
            rebuild(count, nameOf);
        const std::uint32_t hash = foldHash(name);
        std::ptrdiff_t first = -1;
        for (std::size_t i = hash & m_mask; m_slots[i].place != 0; i = (i + 1) & m_mask) {
            const Slot &s = m_slots[i];
            const auto at = std::ptrdiff_t(s.place - 1);
            if (s.hash == hash && (first < 0 || at < first)
                && nameOf(std::size_t(at)).compare(name, Qt::CaseInsensitive) == 0)
                first = at;
        }
        return first;
    }
    // The name at position `at` was appended.
    void appended(const QString &name, std::size_t at)
    {
        if (m_count != at || (at + 1) * 2 > m_slots.size()) {
            m_count = kStale; // made again at the next look-up
            return;
        }
        insert(foldHash(name), at);
        ++m_count;
    }
    // A name was removed: the positions after it moved.
    void removed() { m_count = kStale; }

private:
    static constexpr std::size_t kStale = std::size_t(-1);
    struct Slot
    {
        std::uint32_t hash = 0;
        std::uint32_t place = 0; // position + 1; 0: empty
    };

    static std::uint32_t foldHash(const QString &name);

    template<typename NameOf>
    void rebuild(std::size_t count, const NameOf &nameOf)
    {
        std::size_t size = 64;
        while (size < count * 2)
            size *= 2;
        m_slots.assign(size, Slot());
        m_mask = size - 1;
        for (std::size_t i = 0; i < count; ++i)
            insert(foldHash(nameOf(i)), i);
        m_count = count;
    }
    void insert(std::uint32_t hash, std::size_t at)
    {
        std::size_t i = hash & m_mask;
        while (m_slots[i].place != 0)
            i = (i + 1) & m_mask;
        m_slots[i] = Slot{hash, std::uint32_t(at + 1)};
    }

    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    std::size_t m_count = kStale; // names indexed; kStale: none yet
    int m_scans = 0;              // searches made without the index
};

// A key: its values and sub-keys in the order the file holds them. Names
// match without regard to case; the first of equal names counts. Only the
// node changes its lists, so that its indexes of many names stay true. All
// access, look-ups included, is under the store's mutex.
class Node
{
public:
    // Set before the key is added to its parent and never changed there.
    QString name;

    Node() = default;
    Node(Node &&) noexcept = default;
    Node &operator=(Node &&) noexcept = default;

    const std::vector<Value> &values() const { return m_values; }
    const std::vector<std::unique_ptr<Node>> &keys() const { return m_keys; }

    Node *child(const QString &n) const;
    const Value *value(const QString &n) const;
    // For a new type or data: the value keeps its name.
    Value *value(const QString &n) { return const_cast<Value *>(static_cast<const Node *>(this)->value(n)); }

    Node &addKey(std::unique_ptr<Node> key);
    void addValue(Value v);
    // The first key or value of that name; false when there is none.
    bool removeKey(const QString &n);
    bool removeValue(const QString &n);
    void clearKeys();
    void clearValues();

private:
    struct Indexes
    {
        NameIndex keys;
        NameIndex values;
    };
    Indexes &indexes() const;
    std::ptrdiff_t keyAt(const QString &n) const;
    std::ptrdiff_t valueAt(const QString &n) const;

    std::vector<Value> m_values;
    std::vector<std::unique_ptr<Node>> m_keys;
    mutable std::unique_ptr<Indexes> m_indexes; // made at the first look-up among many
};

// True when the whole text is JSON holding a store; `root` is then filled.
bool readTree(const QByteArray &bytes, Node &root);

// Indented: one member a line, the layout people read and compare. Compact:
// the same in one line, about a quarter of the size for a store of many
// empty keys.
enum class Layout { Indented, Compact };

// The JSON text of the store holding `root`, or nothing when it would be
// longer than maxBytes. `sizeHint`: the size of the file written last,
// which the new one is most likely close to.
std::optional<std::string> writeTree(const Node &root, Layout layout, std::size_t sizeHint, std::size_t maxBytes);

} // namespace platform::store
