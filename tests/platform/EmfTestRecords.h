#pragma once

// A plain reading of enhanced-metafile bytes for the tests, written apart
// from the player in the library so that each checks the other.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

namespace emftest {

enum : std::uint32_t {
    HEADER = 1,
    POLYBEZIER = 2,
    POLYGON = 3,
    POLYLINE = 4,
    END_OF_FILE = 14,
    SETBKMODE = 18,
    SETPOLYFILLMODE = 19,
    SETROP2 = 20,
    SETSTRETCHBLTMODE = 21,
    SETTEXTALIGN = 22,
    SETTEXTCOLOR = 24,
    SETBKCOLOR = 25,
    MOVETOEX = 27,
    SELECTOBJECT = 37,
    CREATEPEN = 38,
    CREATEBRUSHINDIRECT = 39,
    DELETEOBJECT = 40,
    ELLIPSE = 42,
    RECTANGLE = 43,
    ROUNDRECT = 44,
    ARC = 45,
    LINETO = 54,
    FILLRGN = 71,
    STRETCHDIBITS = 81,
    EXTCREATEFONTINDIRECTW = 82,
    EXTTEXTOUTW = 84,
    POLYBEZIER16 = 85,
    POLYGON16 = 86,
    POLYLINE16 = 87,
};

struct Record
{
    std::uint32_t type = 0;
    QByteArray data; // the whole record, type and size included

    std::uint32_t U32(int off) const
    {
        std::uint32_t v = 0;
        if (off >= 0 && off + 4 <= data.size())
            std::memcpy(&v, data.constData() + off, 4); // the test machines are little-endian
        return v;
    }
    std::int32_t I32(int off) const { return static_cast<std::int32_t>(U32(off)); }
    std::uint16_t U16(int off) const
    {
        std::uint16_t v = 0;
        if (off >= 0 && off + 2 <= data.size())
            std::memcpy(&v, data.constData() + off, 2);
        return v;
    }
    std::int16_t I16(int off) const { return static_cast<std::int16_t>(U16(off)); }
};

// Splits the bytes into records; ok is false when a size field is not a
// positive multiple of 4 or runs past the end.
inline std::vector<Record> Split(const QByteArray &bytes, bool *ok = nullptr)
{
    std::vector<Record> out;
    qsizetype off = 0;
    bool good = true;
    while (off < bytes.size()) {
        if (bytes.size() - off < 8) {
            good = false;
            break;
        }
        std::uint32_t type, size;
        std::memcpy(&type, bytes.constData() + off, 4);
        std::memcpy(&size, bytes.constData() + off + 4, 4);
        if (size < 8 || size % 4 || size > bytes.size() - off) {
            good = false;
            break;
        }
        out.push_back({type, bytes.mid(off, size)});
        off += size;
    }
    if (ok)
        *ok = good;
    return out;
}

// The text of an EXTTEXTOUTW record.
inline QString Text(const Record &r)
{
    QString s;
    const std::uint32_t n = r.U32(44), off = r.U32(48);
    for (std::uint32_t i = 0; i < n; ++i)
        s.append(QChar(r.U16(static_cast<int>(off + 2 * i))));
    return s;
}

} // namespace emftest
