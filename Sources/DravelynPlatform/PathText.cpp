/*
 * Converts byte-exact std::filesystem paths to and from QString through QFile's file-name codec,
 * and works on paths only lexically, never asking the file system. standardized normalizes a path
 * and drops trailing separators. The extension helpers split the last component's text at its
 * final dot. isSameOrInside compares two standardized paths component by component.
 */
#include "DravelynPlatform/PathText.h"

#include <QFile>

namespace dravelyn {

QString pathToText(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path textToPath(const QString& text)
{
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

std::filesystem::path standardized(const std::filesystem::path& path)
{
    if (path.empty())
        return path;
    std::filesystem::path normal = path.lexically_normal();
    std::string text = normal.native();
    // lexically_normal keeps a trailing separator, so "/a/b/" stays "/a/b/". The loop strips it,
    // and the size check keeps the root "/" whole.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return std::filesystem::path(text);
}

} // namespace dravelyn

namespace dravelyn {

QString lowercasedExtension(const std::filesystem::path& path)
{
    const QString name = pathToText(path.filename());
    // A leading dot counts as well: ".bashrc" gives "bashrc" here, and nameWithoutExtension gives
    // an empty name.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    return name.mid(dot + 1).toLower();
}

QString nameWithoutExtension(const std::filesystem::path& path)
{
    const QString name = pathToText(path.filename());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

} // namespace dravelyn

namespace dravelyn {

bool isSameOrInside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const std::filesystem::path inner = standardized(path);
    const std::filesystem::path outer = standardized(folder);
    if (inner.empty() || outer.empty())
        return false;
    auto at = inner.begin();
    // Each component of outer must equal the next one of inner, and inner may have more. "/a/b/c"
    // in "/a/b" matches "/", "a" and "b", so true. "/a/bc" fails at "bc" against "b".
    for (const std::filesystem::path& part : outer) {
        if (at == inner.end() || *at != part)
            return false;
        ++at;
    }
    return true;
}

} // namespace dravelyn
