/*
 * Tests the property-list reader and writer, with libplist building the inputs and inspecting what
 * comes out. The tests check that hostile bytes are refused by `PropertyList::parse`: deep
 * nesting, shared or cyclic references, references that fan out, duplicate or non-string keys, NUL
 * bytes and truncation. They also check that values written by `PropertyList::serialize` in either
 * format read back equal under `PropertyList::sameValue`. Values that would not read back the same
 * are refused at write time. The last test shows that `stringValue` gives text only for
 * well-formed strings, and that `stringBytes` still gives the raw bytes.
 */
#include "DravelynPlatform/PropertyList.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <string>

using namespace dravelyn;
namespace HostilePlist = dravelyn::test::HostilePlist;

namespace {

std::string xmlList(const std::string& body)
{
    // Wraps a body in the XML header and the plist root element, so every caller writes only the
    // inner markup.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// Builds `depth` nested arrays around `core`; for example, `nestedXml(2, "x")` gives
// `<array><array>x</array></array>` inside the plist element.
std::string nestedXml(int depth, const std::string& core = "")
{
    std::string body;
    for (int i = 0; i < depth; ++i)
        body += "<array>";
    body += core;
    for (int i = 0; i < depth; ++i)
        body += "</array>";
    return xmlList(body);
}

// Encodes a libplist tree as binary and copies it into a `std::string`, so the libplist buffer can
// be freed before returning.
std::string toBinary(plist_t root)
{
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    std::string bytes(data, length);
    plist_to_bin_free(data);
    return bytes;
}

// Every kind of value, in a dictionary.
PlistPtr everyKind()
{
    PlistPtr root(plist_new_dict());
    plist_dict_set_item(root.get(), "string", plist_new_string("caf\xC3\xA9"));
    plist_dict_set_item(root.get(), "uint", plist_new_uint(1234567890123ULL));
    plist_dict_set_item(root.get(), "real", plist_new_real(0.1));
    plist_dict_set_item(root.get(), "bool", plist_new_bool(1));
    // Whole seconds: XML keeps no fraction.
    plist_dict_set_item(root.get(), "date", plist_new_date(700000000, 0));
    // The length is given explicitly because the literal starts with a NUL byte.
    plist_dict_set_item(root.get(), "data", plist_new_data("\x00\x01\xFF", 3));
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string("one"));
    plist_array_append_item(array, plist_new_dict());
    plist_dict_set_item(root.get(), "array", array);
    return root;
}

} // namespace

// Every case must come back empty, including the two that sit one level past
// `PropertyList::maxDepth`; the next test shows that exactly `maxDepth` is accepted.
TEST(PropertyList, HostileListsAreRefusedBeforeLibplistSeesThem)
{
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        // libplist asserts when such a string is read.
        {"UTF-16 string holding U+0000", HostilePlist::nulInString("key")},
        // Its binary reader recurses once per level, its free once per level.
        {"100,000 nested binary arrays", HostilePlist::deepBinary(100000)},
        {"200,000 nested XML arrays", HostilePlist::deepXml(200000)},
        {"one level too deep, binary", HostilePlist::deepBinary(PropertyList::maxDepth + 1)},
        {"one level too deep, XML", nestedXml(PropertyList::maxDepth + 1)},
        {"XML with a NUL byte", xmlList(std::string("<string>a\0b</string>", 20))},
        {"empty", ""},
        {"text", "not a property list"},
        {"truncated binary", HostilePlist::deepBinary(4).substr(0, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A single accepted case fails here, and `SCOPED_TRACE` names it.
        EXPECT_FALSE(PropertyList::parse(c.bytes));
    }
}

TEST(PropertyList, NestingUpToTheLimitIsRead)
{
    // Both encodings at exactly `maxDepth` are read, and the detected format matches the encoding.
    const std::optional<PropertyList::Parsed> binary =
        PropertyList::parse(HostilePlist::deepBinary(PropertyList::maxDepth));
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->format, PropertyList::Format::binary);
    EXPECT_EQ(plist_get_node_type(binary->root.get()), PLIST_ARRAY);

    const std::optional<PropertyList::Parsed> xml = PropertyList::parse(nestedXml(PropertyList::maxDepth));
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->format, PropertyList::Format::xml);
}

// Each hand-built file is a bare binary plist, so that sharing and cycles can be expressed
// directly as object references.
TEST(PropertyList, SharedAndCyclicReferencesAreRefused)
{
    // Forty levels, each array holding the next one twice: 2^40 nodes once
    // libplist copies every reference.
    auto bigEndian = [](std::uint64_t value, int size) {
        std::string out;
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
            out.push_back(char((value >> shift) & 0xFF));
        return out;
    };
    // Appends the offset table and the standard 32-byte trailer: six unused bytes, one-byte offset
    // and reference sizes, the object count, top object 0, and the table's offset. With one-byte
    // offsets, every object must start within the first 256 bytes; the 41-object list ends at byte
    // 129.
    auto list = [&](const std::vector<std::string>& objects) {
        std::string out = "bplist00";
        std::string table;
        for (const std::string& object : objects) {
            table += bigEndian(out.size(), 1);
            out += object;
        }
        const std::size_t tableOffset = out.size();
        return out + table + std::string(6, '\0') + "\x01\x01" + bigEndian(objects.size(), 8) + bigEndian(0, 8)
            + bigEndian(tableOffset, 8);
    };
    std::vector<std::string> shared;
    // Object i refers to object i+1 twice, and object 40 is the shared leaf.
    for (int i = 0; i < 40; ++i)
        shared.push_back(std::string("\xA2") + char(i + 1) + char(i + 1));
    shared.push_back(std::string("\x08"));
    EXPECT_FALSE(PropertyList::parse(list(shared)));

    // One array referenced twice: writers never share containers.
    EXPECT_FALSE(PropertyList::parse(list({std::string("\xA2\x01\x01", 3), std::string("\xA0")})));
    // Two references to one string are fine.
    EXPECT_TRUE(PropertyList::parse(list({std::string("\xA2\x01\x01", 3), std::string("\x51x")})));
    // An array that holds itself.
    EXPECT_FALSE(PropertyList::parse(list({std::string("\xA1\x00", 2)})));
    // A dictionary with one key twice: libplist would keep both and find one.
    EXPECT_FALSE(PropertyList::parse(
        list({std::string("\xD2\x01\x01\x02\x03", 5), std::string("\x51k"), std::string("\x08"), std::string("\x09")})));
    // A dictionary whose key is no string.
    EXPECT_FALSE(PropertyList::parse(list({std::string("\xD1\x01\x01", 3), std::string("\x09")})));
}

// One data object referenced thousands of times: libplist copies it at every
// reference, so a file of kilobytes would become tens of megabytes (and a
// file of megabytes, gigabytes).
TEST(PropertyList, SharedValuesCountAtEveryReference)
{
    // The expanded payloads are about 65.5 MB and 19.7 MB for the refused cases, and 32 KB and 100
    // KB for the accepted ones, so the parser's limit lies between them.
    const struct {
        const char* name;
        std::size_t dataBytes;
        std::size_t references;
        bool readable;
    } cases[] = {
        {"16 KB of data referenced 4,000 times", 16 * 1024, 4000, false},
        {"64 KB of data referenced 300 times", 64 * 1024, 300, false},
        {"a shared value a few times", 4096, 8, true},
        {"a short value many times, as dictionary keys are", 20, 5000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = HostilePlist::fanOut(c.dataBytes, c.references);
        // On a mismatch, the message includes the file's size.
        EXPECT_EQ(PropertyList::parse(bytes).has_value(), c.readable) << bytes.size() << " bytes";
    }
}

// Each value kind must survive both encodings, and the format must be recognised on the way back.
TEST(PropertyList, EveryKindOfValueReadsBackTheSame)
{
    const PlistPtr root = everyKind();
    for (const PropertyList::Format format : {PropertyList::Format::binary, PropertyList::Format::xml}) {
        SCOPED_TRACE(format == PropertyList::Format::binary ? "binary" : "xml");
        const std::optional<std::string> bytes = PropertyList::serialize(root.get(), format);
        ASSERT_TRUE(bytes);
        const std::optional<PropertyList::Parsed> back = PropertyList::parse(*bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->format, format);
        EXPECT_TRUE(PropertyList::sameValue(back->root.get(), root.get()));
    }

    PlistPtr other = everyKind();
    // Changing one byte of the data value must make `sameValue` report a difference.
    plist_dict_set_item(other.get(), "data", plist_new_data("\x00\x01\xFE", 3));
    EXPECT_FALSE(PropertyList::sameValue(other.get(), root.get()));
    // A date's fraction of a second does not survive XML.
    PlistPtr fraction = everyKind();
    plist_dict_set_item(fraction.get(), "date", plist_new_date(700000000, 250000));
    // Binary keeps the fraction of a second, so it is written; XML would drop it, so `serialize`
    // refuses rather than write a different value.
    EXPECT_TRUE(PropertyList::serialize(fraction.get(), PropertyList::Format::binary));
    EXPECT_FALSE(PropertyList::serialize(fraction.get(), PropertyList::Format::xml));

    PlistPtr fewer = everyKind();
    // A dictionary with a key missing must also compare unequal.
    plist_dict_remove_item(fewer.get(), "bool");
    EXPECT_FALSE(PropertyList::sameValue(fewer.get(), root.get()));
}

TEST(PropertyList, BytesThatDoNotReadBackAreNotWritten)
{
    // An ASCII-marked key with bytes that are not ASCII: libplist reads it,
    // but writes it back cut short after "ab".
    const std::optional<PropertyList::Parsed> odd =
        PropertyList::parse(HostilePlist::binaryDict("ab\xFF" "cd", "value"));
    ASSERT_TRUE(odd);
    // The parse succeeds, but `serialize` refuses because the written bytes would not read back
    // the same.
    EXPECT_FALSE(PropertyList::serialize(odd->root.get(), PropertyList::Format::binary));
}

TEST(PropertyList, StringsAreReadOnlyWhenSound)
{
    PlistPtr root(plist_new_dict());
    plist_dict_set_item(root.get(), "text", plist_new_string("com.example.ñ"));
    plist_dict_set_item(root.get(), "number", plist_new_uint(3));
    const std::optional<PropertyList::Parsed> parsed = PropertyList::parse(toBinary(root.get()));
    ASSERT_TRUE(parsed);

    // A well-formed UTF-8 string comes back as text.
    EXPECT_EQ(PropertyList::stringValue(PropertyList::dictItem(parsed->root.get(), "text")),
              QStringLiteral(u"com.example.ñ"));
    // A non-string value, a missing key, and `dictItem` applied to a string all give nothing.
    EXPECT_FALSE(PropertyList::stringValue(PropertyList::dictItem(parsed->root.get(), "number")));
    EXPECT_FALSE(PropertyList::stringValue(PropertyList::dictItem(parsed->root.get(), "missing")));
    EXPECT_FALSE(PropertyList::dictItem(PropertyList::dictItem(parsed->root.get(), "text"), "x"));

    const std::optional<PropertyList::Parsed> latin =
        PropertyList::parse(HostilePlist::binaryDict("key", "caf\xE9"));
    ASSERT_TRUE(latin);
    // Bytes that are not valid UTF-8 yield no text, while `stringBytes` still returns them
    // unchanged.
    EXPECT_FALSE(PropertyList::stringValue(PropertyList::dictItem(latin->root.get(), "key")));
    EXPECT_EQ(PropertyList::stringBytes(PropertyList::dictItem(latin->root.get(), "key")), "caf\xE9");
}
