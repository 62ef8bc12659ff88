#include "DravelynPlatform/LocalizedCompare.h"

#include <QCollator>
#include <QLocale>

namespace dravelyn::LocalizedCompare {

int caseInsensitive(const QString& a, const QString& b)
{
    // A collator is not safe to share between threads and costs something to
    // make; one per thread serves every sort that thread runs.
    thread_local const QCollator collator = [] {
        QCollator made(QLocale::system());
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator.compare(a, b);
}

} // namespace dravelyn::LocalizedCompare
