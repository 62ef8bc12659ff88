// A journal of the history folder ("history-journal-….json", "history-done-….json"):
// decodeJournal, and writing back what was read. A journal is taken in at
// every start, whoever wrote it.

#include "FuzzCheck.h"

#include "DravelynCore/Cleaning/HistoryJournal.h"

#include <cstdint>

using namespace dravelyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const JournalContent read = decodeJournal(bytes);
    // decodeJournal yields a variant: only an intent or an outcome is checked here, and any other
    // result passes with no check.
    if (const auto* intent = std::get_if<JournalIntent>(&read)) {
        FUZZ_CHECK(!intent->id.isNull());
        // Only an emptyTrash journal must pair each doomed entry with one size; other kinds may
        // hold lists of unequal length.
        FUZZ_CHECK(intent->doomed.size() == intent->sizes.size() || intent->kind != JournalKind::emptyTrash);
        // Round trip: encoding what was read and decoding it again must give back the same intent,
        // compared field by field.
        const JournalContent again = decodeJournal(encodeJournal(*intent));
        const auto* back = std::get_if<JournalIntent>(&again);
        FUZZ_CHECK(back && back->kind == intent->kind && back->id == intent->id && back->module == intent->module
                   && back->moduleKey == intent->moduleKey && back->originals == intent->originals
                   && back->entries == intent->entries && back->doomed == intent->doomed
                   && back->sizes == intent->sizes);
    } else if (const auto* outcome = std::get_if<JournalOutcome>(&read)) {
        FUZZ_CHECK(!outcome->id.isNull());
        const JournalContent again = decodeJournal(encodeJournal(*outcome));
        const auto* back = std::get_if<JournalOutcome>(&again);
        // Outcome records are compared through their encoded history text rather than field by
        // field.
        FUZZ_CHECK(back && back->kind == outcome->kind && back->id == outcome->id
                   && encodeHistory(back->records) == encodeHistory(outcome->records)
                   && back->pending == outcome->pending);
    }
    return 0;
}
