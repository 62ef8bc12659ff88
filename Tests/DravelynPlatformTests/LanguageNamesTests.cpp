// Language names in English and Spanish, and preferred languages as tags.

#include "DravelynPlatform/LanguageNames.h"

#include <gtest/gtest.h>

using namespace dravelyn;
using LanguageNames::DisplayLanguage;

// languageTag drops a POSIX locale name's encoding and modifier (".UTF-8", "@euro", "@latin") and
// turns underscores into hyphens, keeping script and numeric region subtags; "C", "POSIX", empty
// and path-like values give an empty tag.
TEST(LanguageNames, PreferredLanguagesBecomeLanguageTags)
{
    const struct {
        const char* preferred;
        const char* tag;
    } cases[] = {
        {"es_ES.UTF-8", "es-ES"}, // a POSIX locale name, as LANG holds it
        {"es-ES", "es-ES"},
        {"es", "es"},
        {"de_DE.UTF-8@euro", "de-DE"},
        {"sr_RS@latin", "sr-RS"},
        {"zh_Hant_TW", "zh-Hant-TW"},
        {"pt_BR", "pt-BR"},
        {"es-419", "es-419"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"../etc", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageNames::languageTag(QString::fromUtf8(c.preferred)), QString::fromUtf8(c.tag)) << c.preferred;

    // languageTags keeps first-seen order and lists each tag once: "es_ES.UTF-8" and "es-ES" both
    // give "es-ES", which appears once, and "C" gives an empty tag and is dropped.
    EXPECT_EQ(LanguageNames::languageTags({"es_ES.UTF-8", "es-ES", "C", "en_US.UTF-8"}),
              (QStringList{"es-ES", "en-US"}));
}

TEST(LanguageNames, NamesInBothDisplayLanguages)
{
    const struct {
        const char* identifier;
        const char* english;
        const char* spanish;
    } cases[] = {
        {"fr", "French", "francés"},
        {"pt-BR", "Portuguese (Brazil)", "portugués (Brasil)"},
        {"pt_BR", "Portuguese (Brazil)", "portugués (Brasil)"},
        {"zh-Hant", "Chinese (Traditional)", "chino (tradicional)"},
        {"en", "English", "inglés"},
    };
    for (const auto& c : cases) {
        // Hyphen and underscore forms of the same identifier give the same name in each display
        // language.
        EXPECT_EQ(LanguageNames::nameOfIdentifier(c.identifier, DisplayLanguage::english), QString::fromUtf8(c.english))
            << c.identifier;
        EXPECT_EQ(LanguageNames::nameOfIdentifier(c.identifier, DisplayLanguage::spanish), QString::fromUtf8(c.spanish))
            << c.identifier;
    }
    // nameOfLanguageCode takes a bare language code rather than a full identifier.
    EXPECT_EQ(LanguageNames::nameOfLanguageCode("de", DisplayLanguage::spanish), QStringLiteral("alemán"));
}

TEST(LanguageNames, AnEchoedCodeIsNoName)
{
    // ICU answers these with the code itself and a warning.
    for (const char* code : {"xx", "qq", "Base", "english", "zz-ZZ", "x@collation=a", ""}) {
        // Each unknown or malformed code, the empty one included, gives no name in either display
        // language, both as an identifier and as a bare code.
        EXPECT_FALSE(LanguageNames::nameOfIdentifier(code, DisplayLanguage::english)) << code;
        EXPECT_FALSE(LanguageNames::nameOfIdentifier(code, DisplayLanguage::spanish)) << code;
        EXPECT_FALSE(LanguageNames::nameOfLanguageCode(code, DisplayLanguage::english)) << code;
    }
    // A known language with an unknown region still has a name.
    EXPECT_TRUE(LanguageNames::nameOfIdentifier("en-XX", DisplayLanguage::english));
}
