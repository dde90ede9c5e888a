#pragma once
// The settings store's tree of keys and values as the store file holds it,
// with the reader and writer of its JSON text.

#include "platform/Registry.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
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

// True when the whole text is JSON holding a store; `root` is then filled.
bool readTree(const QByteArray &bytes, Node &root);
// The JSON text of the store holding `root`. `sizeHint`: the size of the
// file written last, which the new one is most likely close to.
std::string writeTree(const Node &root, std::size_t sizeHint);

} // namespace platform::store
