#pragma once
// Property lists made by the tests, in either form the readers must accept:
// the dictionary is written as XML text and, for the binary form, converted
// with libplist.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dravelyn::test {

enum class PlistFormat { xml, binary };

inline const char* formatName(PlistFormat format)
{
    return format == PlistFormat::xml ? "xml" : "binary";
}

// A whole XML property list whose top-level dictionary holds `body`
// ("<key>Label</key><string>x</string>…").
inline std::string xmlPlist(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>"
           + body + "</dict></plist>\n";
}

// Writes the dictionary with `body` to `path` in the given form, creating
// missing parent folders.
inline void writePlist(const std::filesystem::path& path, const std::string& body, PlistFormat format)
{
    const std::string xml = xmlPlist(body);
    if (format == PlistFormat::xml) {
        writeText(path, xml);
        return;
    }
    plist_t root = nullptr;
    plist_from_xml(xml.data(), uint32_t(xml.size()), &root);
    ASSERT_NE(root, nullptr) << "the test's XML does not parse: " << body;
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &binary, &length);
    plist_free(root);
    ASSERT_NE(binary, nullptr);
    writeText(path, std::string(binary, length));
    std::free(binary);
}

} // namespace dravelyn::test
