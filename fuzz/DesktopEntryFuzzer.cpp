// A desktop entry (.desktop file) that another program installed: its
// [Desktop Entry] group, with names looked up in the user's languages, and
// the program its TryExec or Exec names.

#include "FuzzCheck.h"

#include "DravelynPlatform/DesktopEntry.h"

#include <cstdint>
#include <string_view>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const QStringList languages{QStringLiteral("es-ES"), QStringLiteral("sr_RS@latin"), QStringLiteral("en")};
    if (const std::optional<DesktopEntry> entry = DesktopEntry::parse(text, languages)) {
        (void)entry->isShownApplication();
        FUZZ_CHECK(!entry->name.contains(QChar(0)));
        // The program an autostart entry or an AppImage's launcher names:
        // TryExec, else one of Exec's words (past env's).
        const QString program = entry->program();
        FUZZ_CHECK(!program.contains(QChar(0)));
        const QStringList words = DesktopEntry::execArguments(entry->exec);
        for (const QString& word : words)
            FUZZ_CHECK(word.size() <= entry->exec.size());
        if (entry->tryExec.trimmed().isEmpty())
            FUZZ_CHECK(program.isEmpty() ? words.isEmpty() : words.contains(program));
    }
    (void)DesktopEntry::parse(text, {});
    return 0;
}
