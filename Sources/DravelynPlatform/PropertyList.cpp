#include "DravelynPlatform/PropertyList.h"

#include <QStringDecoder>

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace dravelyn {

void PlistDeleter::operator()(plist_t node) const
{
    if (node)
        plist_free(node);
}

namespace PropertyList {

namespace {

constexpr std::string_view binaryMagic = "bplist00";

// ---- Children of a libplist node, without recursion ----------------------

// Calls visit(child) for every value of an array or dictionary (not the
// keys) until it answers false.
template <typename Visit> void forEachChild(plist_t node, Visit visit)
{
    const plist_type type = plist_get_node_type(node);
    if (type == PLIST_ARRAY) {
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        if (!iter)
            return;
        for (;;) {
            plist_t child = nullptr;
            plist_array_next_item(node, iter, &child);
            if (!child || !visit(child))
                break;
        }
        std::free(iter);
    } else if (type == PLIST_DICT) {
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter)
            return;
        for (;;) {
            plist_t child = nullptr;
            // No key asked for: reading one could assert.
            plist_dict_next_item(node, iter, nullptr, &child);
            if (!child || !visit(child))
                break;
        }
        std::free(iter);
    }
}

std::size_t childCount(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_ARRAY:
        return plist_array_get_size(node);
    case PLIST_DICT:
        return plist_dict_get_size(node);
    default:
        return 0;
    }
}

bool stringHoldsNul(plist_t node)
{
    uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(node, &length);
    return bytes && length > 0 && std::memchr(bytes, 0, std::size_t(length)) != nullptr;
}

// Whether a dictionary's keys are all different. libplist keeps both of a
// repeated key, yet finds only the first; such a list is refused. Keys hold
// no U+0000 here (binary lists are checked for it before parsing, and the
// XML reader refuses it), so reading them cannot assert.
bool keysAreUnique(plist_t dict)
{
    std::set<std::string> keys;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(dict, &iter);
    if (!iter)
        return false;
    bool unique = true;
    while (unique) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter, &key, &value);
        if (!value) {
            std::free(key);
            break;
        }
        unique = key && keys.insert(key).second;
        std::free(key);
    }
    std::free(iter);
    return unique;
}

// Depth, node count, strings and keys of a tree, walked with an explicit
// stack.
bool treeWithinLimits(plist_t root)
{
    if (!root)
        return false;
    struct Frame {
        plist_t node;
        int depth;
    };
    std::vector<Frame> stack{{root, 0}};
    std::size_t nodes = 0;
    bool ok = true;
    while (ok && !stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        const plist_type type = plist_get_node_type(frame.node);
        if (type == PLIST_NONE || (type == PLIST_STRING && stringHoldsNul(frame.node)))
            return false;
        // A dictionary's keys are nodes of their own.
        nodes += 1 + (type == PLIST_DICT ? childCount(frame.node) : 0);
        if (nodes > maxNodes)
            return false;
        if (type != PLIST_ARRAY && type != PLIST_DICT)
            continue;
        const int depth = frame.depth + 1;
        if (depth > maxDepth || (type == PLIST_DICT && !keysAreUnique(frame.node)))
            return false;
        forEachChild(frame.node, [&](plist_t child) {
            stack.push_back({child, depth});
            ok = stack.size() <= maxNodes;
            return ok;
        });
    }
    return ok;
}

// Frees a tree that may be too deep for plist_free, which recurses: the
// deepest nodes go first, one childless node at a time. Should a node not
// come loose, the rest is left allocated rather than freed recursively.
void freeWithoutRecursion(plist_t root)
{
    std::vector<plist_t> stack{root};
    while (!stack.empty()) {
        plist_t node = stack.back();
        const std::size_t count = childCount(node);
        if (count == 0) {
            stack.pop_back();
            if (stack.empty())
                plist_free(node);
            continue;
        }
        plist_t child = nullptr;
        forEachChild(node, [&](plist_t first) {
            child = first;
            return false;
        });
        if (!child)
            return;
        if (childCount(child) > 0) {
            stack.push_back(child);
            continue;
        }
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            plist_array_remove_item(node, 0);
        } else {
            // Only XML lists get here, and their keys never hold U+0000, so
            // reading one cannot assert. A key that names another node (a
            // duplicate) stops the freeing.
            plist_t keyNode = plist_dict_item_get_key(child);
            if (!keyNode || plist_get_node_type(keyNode) != PLIST_KEY)
                return;
            char* key = nullptr;
            plist_get_key_val(keyNode, &key);
            if (!key)
                return;
            const bool same = plist_dict_get_item(node, key) == child;
            if (same)
                plist_dict_remove_item(node, key);
            std::free(key);
            if (!same)
                return;
        }
        if (childCount(node) != count - 1)
            return;
    }
}

// ---- Binary lists ----------------------------------------------------------

uint64_t bigEndian(const unsigned char* bytes, std::size_t size)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

bool isPowerOfTwoUpTo8(unsigned size)
{
    return size == 1 || size == 2 || size == 4 || size == 8;
}

// One object of a binary list, as far as nesting is concerned.
struct BinaryObject {
    enum class Kind { scalar, string, array, dict } kind = Kind::scalar;
    // Where the child references start, and how many there are (a
    // dictionary's keys first, then its values).
    const unsigned char* refs = nullptr;
    uint64_t refCount = 0;
    // The bytes of a string's or data's contents, as libplist holds them
    // (UTF-16 grows to at most three bytes a unit in UTF-8); other values
    // are bounded by the node count.
    uint64_t ownBytes = 0;
};

class BinaryScan {
public:
    explicit BinaryScan(std::string_view bytes)
        : m_data(reinterpret_cast<const unsigned char*>(bytes.data())), m_size(bytes.size()),
          m_maxBytes(uint64_t(bytes.size()) * maxExpansion)
    {
    }

    bool run()
    {
        if (!readTrailer())
            return false;
        return walk();
    }

private:
    bool readTrailer()
    {
        if (m_size < binaryMagic.size() + 32)
            return false;
        const unsigned char* trailer = m_data + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        m_objectCount = bigEndian(trailer + 8, 8);
        m_top = bigEndian(trailer + 16, 8);
        const uint64_t tableOffset = bigEndian(trailer + 24, 8);
        if (!isPowerOfTwoUpTo8(m_offsetSize) || !isPowerOfTwoUpTo8(m_refSize))
            return false;
        if (m_objectCount == 0 || m_objectCount > maxNodes || m_top >= m_objectCount)
            return false;
        const uint64_t tableEnd = m_size - 32;
        if (tableOffset < binaryMagic.size() || tableOffset > tableEnd
            || m_objectCount > (tableEnd - tableOffset) / m_offsetSize)
            return false;
        m_table = m_data + tableOffset;
        m_objectsEnd = tableOffset;
        return true;
    }

    // The size of a count that follows a marker whose low half is 0xF: an
    // integer object of 1, 2, 4 or 8 bytes.
    bool readCount(unsigned info, uint64_t& at, uint64_t& count) const
    {
        if (info != 0xF) {
            count = info;
            return true;
        }
        if (at >= m_objectsEnd)
            return false;
        const unsigned marker = m_data[at];
        if ((marker >> 4) != 0x1 || (marker & 0xF) > 3)
            return false;
        const uint64_t size = uint64_t(1) << (marker & 0xF);
        ++at;
        if (size > m_objectsEnd - at)
            return false;
        count = bigEndian(m_data + at, std::size_t(size));
        at += size;
        return true;
    }

    bool fits(uint64_t at, uint64_t count, uint64_t unit) const
    {
        return at <= m_objectsEnd && (unit == 0 || count <= (m_objectsEnd - at) / unit);
    }

    bool describe(uint64_t index, BinaryObject& out) const
    {
        const uint64_t offset = bigEndian(m_table + index * m_offsetSize, m_offsetSize);
        if (offset < binaryMagic.size() || offset >= m_objectsEnd)
            return false;
        const unsigned marker = m_data[offset];
        const unsigned type = marker >> 4;
        const unsigned info = marker & 0xF;
        uint64_t at = offset + 1;
        uint64_t count = 0;
        out = BinaryObject{};
        switch (type) {
        case 0x0: // false, true
            return info == 0x8 || info == 0x9;
        case 0x1: // integer of 1, 2, 4, 8 or 16 bytes
            return info <= 4 && fits(at, uint64_t(1) << info, 1);
        case 0x2: // real of 4 or 8 bytes
            return (info == 2 || info == 3) && fits(at, uint64_t(1) << info, 1);
        case 0x3: // date
            return info == 3 && fits(at, 8, 1);
        case 0x4: // data
            if (!readCount(info, at, count) || !fits(at, count, 1))
                return false;
            out.ownBytes += count;
            return true;
        case 0x5: // ASCII string
            if (!readCount(info, at, count) || !fits(at, count, 1))
                return false;
            out.kind = BinaryObject::Kind::string;
            out.ownBytes += count;
            return std::memchr(m_data + at, 0, std::size_t(count)) == nullptr;
        case 0x6: // UTF-16 string
            if (!readCount(info, at, count) || !fits(at, count, 2))
                return false;
            out.kind = BinaryObject::Kind::string;
            out.ownBytes += count * 3;
            for (uint64_t i = 0; i < count; ++i) {
                if (m_data[at + 2 * i] == 0 && m_data[at + 2 * i + 1] == 0)
                    return false;
            }
            return true;
        case 0x8: // UID
            return fits(at, info + 1, 1);
        case 0xA: // array
            if (!readCount(info, at, count) || !fits(at, count, m_refSize))
                return false;
            out.kind = BinaryObject::Kind::array;
            out.refs = m_data + at;
            out.refCount = count;
            return true;
        case 0xD: // dictionary: keys, then values
            if (!readCount(info, at, count) || count > std::numeric_limits<uint64_t>::max() / 2
                || !fits(at, count * 2, m_refSize))
                return false;
            out.kind = BinaryObject::Kind::dict;
            out.refs = m_data + at;
            out.refCount = count * 2;
            return true;
        default: // sets, unknown markers
            return false;
        }
    }

    // Depth-first from the top object, each object measured once: the
    // height of its nesting, the nodes it expands to and the bytes of their
    // values (libplist copies an object for every reference to it). A cycle
    // is refused, and so is an array or dictionary referenced twice: writers
    // share equal strings and numbers, never containers, and shared
    // containers are how a few hundred bytes expand to millions of nodes.
    // A shared string or data object counts in full at every reference, so
    // one large value referenced many times cannot expand a small file into
    // gigabytes either.
    bool walk()
    {
        enum State : unsigned char { unseen, open, done };
        std::vector<State> state(std::size_t(m_objectCount), unseen);
        std::vector<uint16_t> height(std::size_t(m_objectCount), 0);
        std::vector<uint64_t> nodes(std::size_t(m_objectCount), 0);
        std::vector<uint64_t> bytes(std::size_t(m_objectCount), 0);
        std::vector<bool> isContainer(std::size_t(m_objectCount), false);

        struct Frame {
            uint64_t index;
            BinaryObject object;
            uint64_t next = 0; // next reference to follow
            uint16_t height = 0;
            uint64_t nodes = 1;
            uint64_t bytes = 0;
        };
        std::vector<Frame> stack;

        const auto enter = [&](uint64_t index, bool mustBeString) {
            Frame frame{index, {}};
            if (!describe(index, frame.object))
                return false;
            frame.bytes = frame.object.ownBytes;
            if (frame.bytes > m_maxBytes)
                return false;
            if (mustBeString && frame.object.kind != BinaryObject::Kind::string)
                return false;
            state[std::size_t(index)] = open;
            stack.push_back(frame);
            return stack.size() <= std::size_t(maxDepth) + 1;
        };

        if (!enter(m_top, false))
            return false;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            const bool container = frame.object.kind == BinaryObject::Kind::array
                || frame.object.kind == BinaryObject::Kind::dict;
            if (frame.next < frame.object.refCount) {
                const uint64_t child = bigEndian(frame.object.refs + frame.next * m_refSize, m_refSize);
                const bool isKey = frame.object.kind == BinaryObject::Kind::dict
                    && frame.next < frame.object.refCount / 2;
                ++frame.next;
                if (child >= m_objectCount)
                    return false;
                switch (state[std::size_t(child)]) {
                case open:
                    return false; // a cycle
                case done: {
                    if (isContainer[std::size_t(child)])
                        return false;
                    BinaryObject object;
                    if (isKey && (!describe(child, object) || object.kind != BinaryObject::Kind::string))
                        return false;
                    frame.height = std::max<uint16_t>(frame.height, height[std::size_t(child)]);
                    frame.nodes += nodes[std::size_t(child)];
                    frame.bytes += bytes[std::size_t(child)];
                    if (frame.nodes > maxNodes || frame.bytes > m_maxBytes)
                        return false;
                    break;
                }
                case unseen:
                    if (!enter(child, isKey))
                        return false;
                    break;
                }
                continue;
            }
            // Every reference followed: this object is measured.
            const uint64_t index = frame.index;
            const uint16_t ownHeight = uint16_t(frame.height + (container ? 1 : 0));
            const uint64_t ownNodes = frame.nodes;
            const uint64_t ownBytes = frame.bytes;
            if (ownHeight > maxDepth || ownNodes > maxNodes || ownBytes > m_maxBytes)
                return false;
            stack.pop_back();
            state[std::size_t(index)] = done;
            isContainer[std::size_t(index)] = container;
            height[std::size_t(index)] = ownHeight;
            nodes[std::size_t(index)] = ownNodes;
            bytes[std::size_t(index)] = ownBytes;
            if (!stack.empty()) {
                Frame& parent = stack.back();
                parent.height = std::max(parent.height, ownHeight);
                parent.nodes += ownNodes;
                parent.bytes += ownBytes;
                if (parent.nodes > maxNodes || parent.bytes > m_maxBytes)
                    return false;
            }
        }
        return true;
    }

    const unsigned char* m_data;
    std::size_t m_size;
    uint64_t m_maxBytes;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    uint64_t m_objectCount = 0;
    uint64_t m_top = 0;
    const unsigned char* m_table = nullptr;
    uint64_t m_objectsEnd = 0;
};

// ---- XML lists -------------------------------------------------------------

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
        || c == '.' || c == ':';
}

// Counts the nesting of <array> and <dict> elements. Comments, processing
// instructions, CDATA sections and declarations are skipped no further than
// libplist skips them, so that no tag it reads is missed; the tree it builds
// is measured again afterwards in any case.
bool xmlWithinLimits(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return false;
    int depth = 0;
    std::size_t elements = 0;
    std::size_t at = 0;
    const auto skipPast = [&](std::string_view end) {
        const std::size_t found = text.find(end, at);
        if (found == std::string_view::npos)
            return false;
        at = found + end.size();
        return true;
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            at += 4;
            if (!skipPast("-->"))
                return false;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            at += 9;
            if (!skipPast("]]>"))
                return false;
            continue;
        }
        if (rest.starts_with("<?")) {
            at += 2;
            if (!skipPast("?>"))
                return false;
            continue;
        }
        if (rest.starts_with("<!")) {
            at += 2;
            if (!skipPast(">"))
                return false;
            continue;
        }
        const bool closing = rest.starts_with("</");
        std::size_t nameEnd = at + (closing ? 2 : 1);
        const std::size_t nameStart = nameEnd;
        while (nameEnd < text.size() && isNameChar(text[nameEnd]))
            ++nameEnd;
        const std::string_view name = text.substr(nameStart, nameEnd - nameStart);
        const bool container = name == "array" || name == "dict";
        // The end of the tag; quoted values may hold '>'.
        std::size_t end = nameEnd;
        while (end < text.size() && text[end] != '>') {
            if (text[end] == '"') {
                end = text.find('"', end + 1);
                if (end == std::string_view::npos)
                    return false;
            }
            ++end;
        }
        if (end >= text.size())
            return false;
        if (closing) {
            if (container && depth > 0)
                --depth;
        } else {
            if (++elements > maxNodes)
                return false;
            const bool selfClosing = text[end - 1] == '/';
            if (container && !selfClosing && ++depth > maxDepth)
                return false;
        }
        at = end + 1;
    }
    return true;
}

bool sameScalar(plist_t a, plist_t b, plist_type type)
{
    switch (type) {
    case PLIST_BOOLEAN: {
        uint8_t x = 0, y = 0;
        plist_get_bool_val(a, &x);
        plist_get_bool_val(b, &y);
        return (x != 0) == (y != 0);
    }
    case PLIST_UINT: {
        uint64_t x = 0, y = 0;
        plist_get_uint_val(a, &x);
        plist_get_uint_val(b, &y);
        return x == y;
    }
    case PLIST_UID: {
        uint64_t x = 0, y = 0;
        plist_get_uid_val(a, &x);
        plist_get_uid_val(b, &y);
        return x == y;
    }
    case PLIST_REAL: {
        double x = 0, y = 0;
        plist_get_real_val(a, &x);
        plist_get_real_val(b, &y);
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case PLIST_DATE: {
        int32_t xs = 0, xu = 0, ys = 0, yu = 0;
        plist_get_date_val(a, &xs, &xu);
        plist_get_date_val(b, &ys, &yu);
        return xs == ys && xu == yu;
    }
    case PLIST_DATA: {
        uint64_t xl = 0, yl = 0;
        const char* x = plist_get_data_ptr(a, &xl);
        const char* y = plist_get_data_ptr(b, &yl);
        return xl == yl && (xl == 0 || (x && y && std::memcmp(x, y, std::size_t(xl)) == 0));
    }
    case PLIST_STRING: {
        const std::optional<std::string> x = stringBytes(a);
        const std::optional<std::string> y = stringBytes(b);
        return x && y && *x == *y;
    }
    default:
        return false;
    }
}

// Both trees are within the limits, so the recursion is shallow.
bool sameTree(plist_t a, plist_t b)
{
    const plist_type type = plist_get_node_type(a);
    if (type != plist_get_node_type(b))
        return false;
    if (type == PLIST_ARRAY) {
        const uint32_t count = plist_array_get_size(a);
        if (count != plist_array_get_size(b))
            return false;
        std::vector<plist_t> left, right;
        forEachChild(a, [&](plist_t child) { return left.push_back(child), true; });
        forEachChild(b, [&](plist_t child) { return right.push_back(child), true; });
        if (left.size() != count || right.size() != count)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            if (!sameTree(left[i], right[i]))
                return false;
        }
        return true;
    }
    if (type == PLIST_DICT) {
        if (plist_dict_get_size(a) != plist_dict_get_size(b))
            return false;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(a, &iter);
        if (!iter)
            return false;
        bool same = true;
        std::size_t seen = 0;
        while (same) {
            char* key = nullptr;
            plist_t value = nullptr;
            // Keys holding U+0000 never pass the limits, so reading them
            // cannot assert.
            plist_dict_next_item(a, iter, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            ++seen;
            plist_t other = key ? plist_dict_get_item(b, key) : nullptr;
            same = other && sameTree(value, other);
            std::free(key);
        }
        std::free(iter);
        return same && seen == plist_dict_get_size(a);
    }
    return sameScalar(a, b, type);
}

} // namespace

std::optional<Parsed> parse(std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    Parsed parsed;
    parsed.format = bytes.starts_with(binaryMagic) ? Format::binary : Format::xml;
    if (parsed.format == Format::binary ? !BinaryScan(bytes).run() : !xmlWithinLimits(bytes))
        return std::nullopt;

    plist_t root = nullptr;
    if (parsed.format == Format::binary)
        plist_from_bin(bytes.data(), uint32_t(bytes.size()), &root);
    else
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    if (!treeWithinLimits(root)) {
        freeWithoutRecursion(root);
        return std::nullopt;
    }
    parsed.root.reset(root);
    return parsed;
}

std::optional<Parsed> readFile(const std::filesystem::path& file, std::size_t maxBytes, FinalLink finalLink)
{
    const std::optional<std::string> bytes = readSmallFile(file, maxBytes, finalLink);
    if (!bytes)
        return std::nullopt;
    return parse(*bytes);
}

bool isWithinLimits(plist_t root)
{
    return treeWithinLimits(root);
}

plist_t dictItem(plist_t dict, const char* key)
{
    if (!dict || !key || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict, key);
}

std::optional<std::string> stringBytes(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char* bytes = plist_get_string_ptr(node, &length);
    if (!bytes)
        return length == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
    if (std::memchr(bytes, 0, std::size_t(length)))
        return std::nullopt;
    return std::string(bytes, std::size_t(length));
}

std::optional<QString> stringValue(plist_t node)
{
    const std::optional<std::string> bytes = stringBytes(node);
    if (!bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(bytes->data(), qsizetype(bytes->size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool sameValue(plist_t a, plist_t b)
{
    return treeWithinLimits(a) && treeWithinLimits(b) && sameTree(a, b);
}

std::optional<std::string> serialize(plist_t root, Format format)
{
    if (!treeWithinLimits(root))
        return std::nullopt;
    char* data = nullptr;
    uint32_t length = 0;
    if (format == Format::binary)
        plist_to_bin(root, &data, &length);
    else
        plist_to_xml(root, &data, &length);
    if (!data)
        return std::nullopt;
    std::string bytes(data, length);
    if (format == Format::binary)
        plist_to_bin_free(data);
    else
        plist_to_xml_free(data);

    const std::optional<Parsed> back = parse(bytes);
    if (!back || back->format != format || !sameTree(back->root.get(), root))
        return std::nullopt;
    return bytes;
}

} // namespace PropertyList
} // namespace dravelyn
