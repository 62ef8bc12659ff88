/*
 * Decides, before any decoding, whether a HEIF file's images stay within a pixel cap and whether
 * each HEVC item's coded size matches its declared size. fitsWithin finds the top-level meta box
 * by pread and loads its body whole, then splits it into boxes. readIinf, readIloc and readIprp
 * fill one Layout with item types, first extents, properties and their associations, and itemFits
 * judges each typed item against that Layout. Reader and childBoxes parse big-endian fields and
 * box sequences; BitReader and spsCodedSize pull the coded width and height out of an hvcC record.
 * Every box body, property body and the idat view points into the meta string, which must outlive
 * the Layout.
 */
#include "DravelynPlatform/HeifLayout.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace dravelyn::HeifLayout {

namespace {

// A coded frame is its declared size rounded up to whole coding blocks (at
// most 64 pixels), the excess cropped when shown.
constexpr quint32 codingPadding = 64;

// Reads big-endian numbers from a span, remembering any overrun.
class Reader {
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    // Reports 0 once any read has failed, so every later number or bytes call also fails and
    // returns 0 or empty: callers can read a run of fields and test ok() once at the end.
    std::size_t left() const { return m_ok ? m_bytes.size() - m_at : 0; }
    std::size_t at() const { return m_at; }

    // Reads most significant byte first. Size 0 yields 0 and consumes nothing, which is how iloc's
    // 0-wide fields read; more than 8 bytes cannot fit the result and fails.
    uint64_t number(std::size_t size)
    {
        if (size > 8 || left() < size) {
            m_ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = (value << 8) | uint8_t(m_bytes[m_at + i]);
        m_at += size;
        return value;
    }
    std::string_view bytes(std::size_t size)
    {
        if (left() < size) {
            m_ok = false;
            return {};
        }
        // The view shares storage with m_bytes; nothing is copied.
        const std::string_view out = m_bytes.substr(m_at, size);
        m_at += size;
        return out;
    }
    void skip(std::size_t size) { (void)bytes(size); }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
    bool m_ok = true;
};

struct Box {
    std::string type;
    // A view into the bytes the box was parsed from, valid only while those bytes live.
    std::string_view body;
};

// The boxes one after another in `bytes`; none when they do not add up.
std::optional<std::vector<Box>> childBoxes(std::string_view bytes)
{
    std::vector<Box> boxes;
    Reader reader(bytes);
    // An empty input gives an empty list, not none.
    while (reader.ok() && reader.left() > 0) {
        // Each header is a 32-bit size and a four-character type. Size 1 means a 64-bit size
        // follows, and size 0 means the box runs to the end of the bytes. Either way, the size
        // counts the header itself.
        uint64_t size = reader.number(4);
        const std::string_view type = reader.bytes(4);
        std::size_t header = 8;
        if (size == 1) {
            size = reader.number(8);
            header = 16;
        } else if (size == 0) {
            size = header + reader.left();
        }
        // Refuses a size smaller than its own header or one that runs past the remaining bytes.
        // For example, size 20 with an 8-byte header needs 12 bytes left. Comparing size - header
        // to left() avoids an addition that could overflow.
        if (!reader.ok() || size < header || size - header > reader.left())
            return std::nullopt;
        boxes.push_back({std::string(type), reader.bytes(std::size_t(size - header))});
    }
    if (!reader.ok())
        return std::nullopt;
    return boxes;
}

// Fills out with exactly size bytes from offset, looping over short reads and retrying on EINTR.
// End of file (0) or an error gives false and leaves out partly filled.
bool readAt(int fd, uint64_t offset, std::size_t size, std::string& out)
{
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// The body of the top-level `meta` box.
std::optional<std::string> readMeta(int fd, uint64_t fileSize)
{
    uint64_t offset = 0;
    // Visits at most maxTopLevelBoxes headers, and only while a full 8-byte header fits. Each step
    // advances by size, which is at least the header, so the walk always moves forward.
    for (std::size_t count = 0; count < maxTopLevelBoxes && offset + 8 <= fileSize; ++count) {
        std::string head;
        // Reads up to 16 bytes, enough for a 64-bit size. Near the end fewer are read, and a size
        // of 1 then fails in the reader.
        if (!readAt(fd, offset, std::size_t(std::min<uint64_t>(16, fileSize - offset)), head))
            return std::nullopt;
        Reader reader(head);
        uint64_t size = reader.number(4);
        const std::string type(reader.bytes(4));
        uint64_t header = 8;
        if (size == 1) {
            size = reader.number(8);
            header = 16;
        } else if (size == 0) {
            size = fileSize - offset;
        }
        if (!reader.ok() || size < header || size > fileSize - offset)
            return std::nullopt;
        if (type == "meta") {
            // The body is held in memory whole, so a larger one is refused rather than read.
            if (size - header > maxMetaBytes)
                return std::nullopt;
            std::string body;
            if (!readAt(fd, offset + header, std::size_t(size - header), body))
                return std::nullopt;
            return body;
        }
        offset += size;
    }
    // No meta box was among the boxes scanned, so the caller answers no.
    return std::nullopt;
}

// ---- HEVC sequence parameter set -------------------------------------------

class BitReader {
public:
    explicit BitReader(std::string_view bytes) : m_bytes(bytes) {}
    bool ok() const { return m_ok; }

    // Reads most significant bit first. Past the end it sets m_ok false and returns 0, and every
    // later call fails the same way; count must be at most 32 for the result to hold.
    uint32_t bits(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (m_at >= m_bytes.size() * 8) {
                m_ok = false;
                return 0;
            }
            const int bit = (uint8_t(m_bytes[m_at / 8]) >> (7 - m_at % 8)) & 1;
            value = (value << 1) | uint32_t(bit);
            ++m_at;
        }
        return value;
    }
    void skip(std::size_t count)
    {
        // Compares count with the bits remaining instead of adding it to m_at, so a huge count
        // cannot wrap.
        if (count > m_bytes.size() * 8 - std::min(m_at, m_bytes.size() * 8))
            m_ok = false;
        else
            m_at += count;
    }
    // Exp-Golomb, unsigned; at most 32 bits of value.
    uint32_t ue()
    {
        // Counts leading zeros, then reads that many bits: value = 2^zeros - 1 + those bits. For
        // example, 00101 gives zeros 2 and bits 01, so 4 - 1 + 1 = 4. With at most 31 zeros, the
        // largest result, 2^32 - 2, still fits.
        int zeros = 0;
        while (m_ok && bits(1) == 0) {
            if (++zeros > 31) {
                m_ok = false;
                return 0;
            }
        }
        if (!m_ok)
            return 0;
        return uint32_t((uint64_t(1) << zeros) - 1 + bits(zeros));
    }

private:
    std::string_view m_bytes;
    std::size_t m_at = 0;
    bool m_ok = true;
};

bool spsCodedSize(std::string_view nal, quint32& width, quint32& height)
{
    // The NAL header (2 bytes), then the payload without the 0x03 bytes that
    // keep start codes out of it.
    if (nal.size() < 3)
        return false;
    std::string payload;
    payload.reserve(nal.size());
    // Starts past the two-byte NAL header. Drops each 0x03 that follows two zero bytes and
    // restarts the count, so 00 00 03 01 becomes 00 00 01.
    int zeros = 0;
    for (std::size_t i = 2; i < nal.size(); ++i) {
        const uint8_t byte = uint8_t(nal[i]);
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        payload.push_back(char(byte));
    }
    BitReader bits(payload);
    bits.skip(4); // sps_video_parameter_set_id
    // This 3-bit field is 0 to 7, so the eight-entry flag arrays below cannot overflow.
    const uint32_t maxSubLayersMinus1 = bits.bits(3);
    bits.skip(1);
    // profile_tier_level: the general profile (88 bits) and level (8).
    bits.skip(96);
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = bits.bits(1) != 0;
        levelPresent[i] = bits.bits(1) != 0;
    }
    // With sub-layers, the flag pairs are padded to eight pairs. For example, maxSubLayersMinus1 =
    // 2 reads 2 pairs and then skips 2 × 6 = 12 bits.
    if (maxSubLayersMinus1 > 0)
        bits.skip(2 * (8 - maxSubLayersMinus1));
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            bits.skip(88);
        if (levelPresent[i])
            bits.skip(8);
    }
    (void)bits.ue(); // sps_seq_parameter_set_id
    const uint32_t chromaFormat = bits.ue();
    // A separate-colour-plane flag follows only for chroma format 3.
    if (chromaFormat == 3)
        bits.skip(1);
    width = bits.ue();
    height = bits.ue();
    // A chroma format above 3 or a zero dimension counts as unreadable.
    return bits.ok() && chromaFormat <= 3 && width > 0 && height > 0;
}

// ---- Items -------------------------------------------------------------------

struct Extent {
    uint64_t offset = 0;
    uint64_t length = 0;
};
// Only an item's first extent is kept: a grid's or overlay's description,
// the one thing read from an item's data, starts there.
struct Location {
    unsigned method = 0; // 0: in the file, 1: in the meta box's idat
    uint64_t base = 0;
    std::optional<Extent> first;
};

struct Property {
    std::string type;
    std::string_view body;
};

struct Layout {
    std::map<uint32_t, std::string> types;
    std::map<uint32_t, Location> locations;
    std::vector<Property> properties;               // ipco, in order (index 1 first)
    std::map<uint32_t, std::vector<uint32_t>> used; // ipma: item → property indices
    std::string_view idat;
};

// Version 2 uses a 16-bit item id and later versions a 32-bit one, followed by 2 skipped bytes and
// a four-character type. A later entry for the same id replaces the earlier type. Entries below
// version 2 are never recorded, so fitsWithin never judges those items.
bool readInfe(std::string_view body, Layout& layout)
{
    Reader reader(body);
    const uint64_t version = reader.number(1);
    reader.skip(3);
    if (version < 2)
        return reader.ok(); // no item type recorded: nothing to check
    const uint32_t id = uint32_t(reader.number(version == 2 ? 2 : 4));
    reader.skip(2);
    const std::string_view type = reader.bytes(4);
    if (!reader.ok())
        return false;
    layout.types[id] = std::string(type);
    return true;
}

bool readIinf(std::string_view body, Layout& layout)
{
    Reader reader(body);
    const uint64_t version = reader.number(1);
    reader.skip(3);
    // The entry count (16-bit for version 0, else 32-bit) is skipped: the boxes that follow are
    // walked as they come, and any that are not infe are ignored.
    reader.skip(version == 0 ? 2 : 4);
    if (!reader.ok())
        return false;
    const std::optional<std::vector<Box>> entries = childBoxes(body.substr(reader.at()));
    if (!entries)
        return false;
    for (const Box& entry : *entries) {
        if (entry.type == "infe" && !readInfe(entry.body, layout))
            return false;
    }
    return true;
}

// An offset, length, base or index field is 0, 4 or 8 bytes wide.
bool isFieldSize(std::size_t size)
{
    return size == 0 || size == 4 || size == 8;
}

bool readIloc(std::string_view body, Layout& layout)
{
    Reader reader(body);
    const uint64_t version = reader.number(1);
    reader.skip(3);
    if (version > 2)
        return false;
    // Four 4-bit field sizes are packed in 16 bits: offset, length, base, then index. Index is
    // taken only for versions 1 and 2.
    const uint64_t sizes = reader.number(2);
    const std::size_t offsetSize = std::size_t(sizes >> 12);
    const std::size_t lengthSize = std::size_t((sizes >> 8) & 0xF);
    const std::size_t baseSize = std::size_t((sizes >> 4) & 0xF);
    const std::size_t indexSize = version == 0 ? 0 : std::size_t(sizes & 0xF);
    if (!isFieldSize(offsetSize) || !isFieldSize(lengthSize) || !isFieldSize(baseSize) || !isFieldSize(indexSize))
        return false;
    const std::size_t idSize = version < 2 ? 2 : 4;
    const uint64_t count = reader.number(idSize);
    // Every item and extent is recorded in the box: a count its bytes
    // cannot hold does not add up.
    const std::size_t itemSize = idSize + (version > 0 ? 2 : 0) + 2 + baseSize + 2;
    const std::size_t extentSize = indexSize + offsetSize + lengthSize;
    if (!reader.ok() || count > reader.left() / itemSize)
        return false;
    for (uint64_t i = 0; i < count && reader.ok(); ++i) {
        const uint32_t id = uint32_t(reader.number(idSize));
        Location location;
        if (version > 0)
            location.method = unsigned(reader.number(2) & 0xF);
        reader.skip(2); // data_reference_index
        location.base = reader.number(baseSize);
        const uint64_t extents = reader.number(2);
        if (!reader.ok())
            return false;
        if (extents > 0) {
            // An extent of length 0 runs to the end of the file: with no
            // length field, no second extent can follow the first.
            if ((lengthSize == 0 && extents > 1) || (extentSize > 0 && extents > reader.left() / extentSize))
                return false;
            reader.skip(indexSize);
            Extent extent;
            extent.offset = reader.number(offsetSize);
            extent.length = reader.number(lengthSize);
            location.first = extent;
            // Later extents are skipped whole. extents is bounded by the bytes left and extentSize
            // is at most 24, so the product cannot overflow.
            reader.skip(std::size_t(extents - 1) * extentSize);
        }
        // A repeated item id keeps its last location.
        layout.locations[id] = location;
    }
    return reader.ok();
}

bool readIprp(std::string_view body, Layout& layout)
{
    // ipco properties are appended in order, so ipma's 1-based index n finds the property at n -
    // 1.
    const std::optional<std::vector<Box>> boxes = childBoxes(body);
    if (!boxes)
        return false;
    for (const Box& box : *boxes) {
        if (box.type == "ipco") {
            const std::optional<std::vector<Box>> properties = childBoxes(box.body);
            if (!properties)
                return false;
            for (const Box& property : *properties)
                layout.properties.push_back({property.type, property.body});
        } else if (box.type == "ipma") {
            Reader reader(box.body);
            const uint64_t version = reader.number(1);
            // Flag bit 0 selects 16-bit association entries with a 15-bit property index;
            // otherwise entries are 8-bit with a 7-bit index. The mask drops each entry's top bit.
            const uint64_t flags = reader.number(3);
            const uint64_t entries = reader.number(4);
            for (uint64_t i = 0; i < entries && reader.ok(); ++i) {
                const uint32_t id = uint32_t(reader.number(version < 1 ? 2 : 4));
                const uint64_t associations = reader.number(1);
                // Looking up the entry creates it even when the item has no associations, and a
                // repeated item id appends to the same list.
                std::vector<uint32_t>& indices = layout.used[id];
                for (uint64_t a = 0; a < associations && reader.ok(); ++a) {
                    const uint64_t value = reader.number((flags & 1) ? 2 : 1);
                    indices.push_back(uint32_t(value & ((flags & 1) ? 0x7FFF : 0x7F)));
                }
            }
            if (!reader.ok())
                return false;
        }
    }
    return true;
}

// The first bytes of an item's data (a grid's or overlay's description).
bool itemHead(int fd, uint64_t fileSize, const Layout& layout, uint32_t id, std::size_t size, std::string& out)
{
    // The size bytes are taken from the first extent. A length of 0 runs to the end of its data
    // and is not checked here; any other length shorter than size is refused.
    const auto found = layout.locations.find(id);
    if (found == layout.locations.end() || !found->second.first)
        return false;
    const Location& location = found->second;
    const Extent& first = *location.first;
    if (first.length != 0 && first.length < size)
        return false;
    // Refuses a base + offset that would wrap past 64 bits.
    if (location.base > UINT64_MAX - first.offset)
        return false;
    const uint64_t start = location.base + first.offset;
    if (location.method == 1) {
        // Method 1 takes bytes from the meta box's idat. Both checks subtract, so start + size is
        // never formed.
        if (start > layout.idat.size() || layout.idat.size() - start < size)
            return false;
        out.assign(layout.idat.substr(std::size_t(start), size));
        return true;
    }
    // Method 0 reads the file; any other method is refused.
    if (location.method != 0 || start > fileSize || fileSize - start < size)
        return false;
    return readAt(fd, start, size, out);
}

bool withinCap(uint64_t width, uint64_t height, qint64 maxPixels)
{
    // Tests width × height ≤ maxPixels by division, so the product never overflows. With maxPixels
    // 100 and width 30, height may be at most 3 (90 pixels), and 4 (120) fails.
    return width > 0 && height > 0 && width <= uint64_t(maxPixels) && height <= uint64_t(maxPixels) / width;
}

// A grid's output size, or an overlay's canvas: 16- or 32-bit, after a
// fixed head.
bool canvasFits(const std::string& head, std::size_t skip, qint64 maxPixels, bool wide)
{
    // A skip beyond the head leaves an empty view, and reads from it fail.
    Reader reader(std::string_view(head).substr(std::min(skip, head.size())));
    const std::size_t field = wide ? 4 : 2;
    const uint64_t width = reader.number(field);
    const uint64_t height = reader.number(field);
    return reader.ok() && withinCap(width, height, maxPixels);
}

bool itemFits(int fd, uint64_t fileSize, const Layout& layout, uint32_t id, const std::string& type,
              qint64 maxPixels)
{
    // Walks the item's associations in order, so a later ispe or hvcC replaces an earlier one.
    // Index 0 is passed over, and an index past the property list refuses the item.
    std::optional<std::pair<uint64_t, uint64_t>> declared;
    std::optional<std::string_view> hvcC;
    if (const auto used = layout.used.find(id); used != layout.used.end()) {
        for (const uint32_t index : used->second) {
            if (index == 0)
                continue;
            if (index > layout.properties.size())
                return false;
            const Property& property = layout.properties[index - 1];
            if (property.type == "ispe") {
                Reader reader(property.body);
                // ispe starts with 4 bytes of version and flags, followed by a 32-bit width and a
                // 32-bit height.
                reader.skip(4);
                const uint64_t width = reader.number(4);
                const uint64_t height = reader.number(4);
                if (!reader.ok() || !withinCap(width, height, maxPixels))
                    return false;
                declared = std::make_pair(width, height);
            } else if (property.type == "hvcC") {
                hvcC = property.body;
            }
        }
    }
    if (type == "hvc1") {
        // An HEVC item must both declare its size and carry its decoder configuration.
        if (!declared || !hvcC)
            return false;
        quint32 width = 0;
        quint32 height = 0;
        if (!hevcCodedSize(*hvcC, width, height) || !withinCap(width, height, maxPixels))
            return false;
        // The coded size may exceed the declared size by up to codingPadding in each direction.
        // Declared 100 × 100 accepts coded 160 × 100 (160 ≤ 164) but not 170 × 100.
        const auto fits = [&](uint64_t declaredWidth, uint64_t declaredHeight) {
            return width <= declaredWidth + codingPadding && height <= declaredHeight + codingPadding;
        };
        // Some writers record the size as shown, turned a quarter.
        return fits(declared->first, declared->second) || fits(declared->second, declared->first);
    }
    if (type == "grid") {
        std::string head;
        if (!itemHead(fd, fileSize, layout, id, 8, head))
            return false;
        // Flag bit 0 of the grid description widens the output size fields from 16 to 32 bits. The
        // first 8 bytes cover the narrow case, and a wide grid rereads 12 bytes.
        const bool wide = (uint8_t(head[1]) & 1) != 0;
        if (wide && !itemHead(fd, fileSize, layout, id, 12, head))
            return false;
        return canvasFits(head, 4, maxPixels, wide);
    }
    // An overlay's canvas size follows a 10-byte head. 14 bytes suffice for 16-bit fields and 18
    // for 32-bit ones, chosen by flag bit 0 as for grids.
    if (type == "iovl") {
        std::string head;
        if (!itemHead(fd, fileSize, layout, id, 14, head))
            return false;
        const bool wide = (uint8_t(head[1]) & 1) != 0;
        if (wide && !itemHead(fd, fileSize, layout, id, 18, head))
            return false;
        return canvasFits(head, 10, maxPixels, wide);
    }
    // Any other type, AV1 among them, is held only to its ispe, which is checked above when
    // present.
    return true;
}

} // namespace

bool hevcCodedSize(std::string_view record, quint32& width, quint32& height)
{
    // Skips the record's fixed 22-byte head, then walks its arrays; each holds a type in the low
    // six bits, a 16-bit count and length-prefixed units. The first unit of type 33 goes to
    // spsCodedSize and decides the answer, and later units are never read.
    Reader reader(record);
    reader.skip(22);
    const uint64_t arrays = reader.number(1);
    for (uint64_t a = 0; a < arrays && reader.ok(); ++a) {
        const unsigned nalType = unsigned(reader.number(1) & 0x3F);
        const uint64_t count = reader.number(2);
        for (uint64_t n = 0; n < count && reader.ok(); ++n) {
            const std::string_view nal = reader.bytes(std::size_t(reader.number(2)));
            if (reader.ok() && nalType == 33)
                return spsCodedSize(nal, width, height);
        }
    }
    // Reached when there is no such unit or the record is cut short.
    return false;
}

bool fitsWithin(int fd, qint64 maxPixels)
{
    struct stat st;
    // A non-positive cap, a failed fstat or an empty file is refused outright.
    if (maxPixels <= 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0)
        return false;
    const uint64_t fileSize = uint64_t(st.st_size);
    const std::optional<std::string> meta = readMeta(fd, fileSize);
    // meta is a full box: version and flags first.
    if (!meta || meta->size() < 4)
        return false;
    // The child boxes start after meta's 4 bytes of version and flags.
    const std::optional<std::vector<Box>> boxes = childBoxes(std::string_view(*meta).substr(4));
    if (!boxes)
        return false;
    // Every child box is read into the layout before any item is judged, so their order within
    // meta does not matter.
    Layout layout;
    for (const Box& box : *boxes) {
        bool read = true;
        if (box.type == "iinf")
            read = readIinf(box.body, layout);
        else if (box.type == "iloc")
            read = readIloc(box.body, layout);
        else if (box.type == "iprp")
            read = readIprp(box.body, layout);
        else if (box.type == "idat")
            layout.idat = box.body;
        if (!read)
            return false;
    }
    // Only items whose infe recorded a type are judged, and the first item that fails makes the
    // whole file fail.
    for (const auto& [id, type] : layout.types) {
        if (!itemFits(fd, fileSize, layout, id, type, maxPixels))
            return false;
    }
    return true;
}

} // namespace dravelyn::HeifLayout
