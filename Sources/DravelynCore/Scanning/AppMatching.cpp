#include "DravelynCore/Scanning/AppMatching.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

namespace dravelyn::AppMatching {

namespace {

const QSet<QString>& sharedVendorFolders()
{
    static const QSet<QString> names = {
        // Makers of software and hardware, and their product lines.
        QStringLiteral("google"), QStringLiteral("adobe"), QStringLiteral("microsoft"), QStringLiteral("mozilla"),
        QStringLiteral("apple"), QStringLiteral("oracle"), QStringLiteral("java"), QStringLiteral("jetbrains"),
        QStringLiteral("logitech"), QStringLiteral("logi"), QStringLiteral("intel"), QStringLiteral("nvidia"),
        QStringLiteral("amd"), QStringLiteral("autodesk"), QStringLiteral("corel"), QStringLiteral("avid"),
        QStringLiteral("citrix"), QStringLiteral("cisco"), QStringLiteral("vmware"), QStringLiteral("unity"),
        QStringLiteral("epic games"), QStringLiteral("blackmagic design"), QStringLiteral("steam"),
        QStringLiteral("wondershare"), QStringLiteral("elgato"), QStringLiteral("razer"), QStringLiteral("roblox"),
        // The platform's own applications and services.
        QStringLiteral("mail"), QStringLiteral("music"), QStringLiteral("tv"), QStringLiteral("photos"),
        QStringLiteral("safari"), QStringLiteral("notes"), QStringLiteral("reminders"), QStringLiteral("calendar"),
        QStringLiteral("calendars"), QStringLiteral("contacts"), QStringLiteral("addressbook"),
        QStringLiteral("messages"), QStringLiteral("facetime"), QStringLiteral("books"), QStringLiteral("maps"),
        QStringLiteral("podcasts"), QStringLiteral("news"), QStringLiteral("freeform"), QStringLiteral("shortcuts"),
        QStringLiteral("preview"), QStringLiteral("finder"), QStringLiteral("dock"), QStringLiteral("siri"),
        QStringLiteral("spotlight"), QStringLiteral("icloud"), QStringLiteral("mobilesync"),
        QStringLiteral("syncservices"), QStringLiteral("crashreporter"), QStringLiteral("knowledge"),
    };
    return names;
}

// Lower case in composed form: canonically equivalent spellings become the
// same text, so plain equality and prefix tests decide.
QString folded(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C).toLower().normalized(QString::NormalizationForm_C);
}

// The folders and files of the desktop's config, data, cache and state
// folders that belong to the desktop itself, never to one application.
const QSet<QString>& desktopFolders()
{
    static const QSet<QString> names = {
        QStringLiteral("applications"), QStringLiteral("autostart"), QStringLiteral("backgrounds"),
        QStringLiteral("dbus-1"), QStringLiteral("dconf"), QStringLiteral("desktop-directories"),
        QStringLiteral("environment.d"), QStringLiteral("flatpak"), QStringLiteral("fontconfig"),
        QStringLiteral("fonts"), QStringLiteral("gtk-2.0"), QStringLiteral("gtk-3.0"), QStringLiteral("gtk-4.0"),
        QStringLiteral("gvfs-metadata"), QStringLiteral("icons"), QStringLiteral("keyrings"),
        QStringLiteral("menus"), QStringLiteral("mime"), QStringLiteral("mimeapps.list"),
        QStringLiteral("pipewire"), QStringLiteral("pulse"), QStringLiteral("recently-used.xbel"),
        QStringLiteral("sessions"), QStringLiteral("sounds"), QStringLiteral("systemd"),
        QStringLiteral("themes"), QStringLiteral("thumbnails"), QStringLiteral("trash"),
        QStringLiteral("user-dirs.dirs"), QStringLiteral("user-dirs.locale"), QStringLiteral("wireplumber"),
        QStringLiteral("xdg-desktop-portal"),
    };
    return names;
}

bool isDesktopFolder(const QString& foldedName)
{
    return desktopFolders().contains(foldedName);
}

bool isVendor(const QString& foldedName)
{
    return sharedVendorFolders().contains(foldedName) || isDesktopFolder(foldedName);
}

// The first label of reverse-domain names ("com" of com.bank.vault): as a
// prefix it would hand every program of that domain to one application.
bool isTopLevelDomainLabel(const QString& foldedName)
{
    static const QSet<QString> generic = {
        QStringLiteral("com"),   QStringLiteral("org"),    QStringLiteral("net"),   QStringLiteral("edu"),
        QStringLiteral("gov"),   QStringLiteral("mil"),    QStringLiteral("int"),   QStringLiteral("arpa"),
        QStringLiteral("info"),  QStringLiteral("biz"),    QStringLiteral("name"),  QStringLiteral("pro"),
        QStringLiteral("app"),   QStringLiteral("dev"),    QStringLiteral("page"),  QStringLiteral("xyz"),
        QStringLiteral("local"), QStringLiteral("online"), QStringLiteral("site"),  QStringLiteral("tech"),
        QStringLiteral("cloud"), QStringLiteral("store"),  QStringLiteral("blog"),  QStringLiteral("studio"),
        QStringLiteral("software"),
    };
    // Every two-letter label is a country's (io, de, me …) or may become one.
    const auto isAsciiLetter = [](QChar c) { return (c >= u'a' && c <= u'z'); };
    if (foldedName.size() == 2 && isAsciiLetter(foldedName[0]) && isAsciiLetter(foldedName[1]))
        return true;
    return generic.contains(foldedName);
}

// Whether c is p followed by a dot and more: p's own sub-identifiers.
bool extendsByDot(const QString& c, const QString& p)
{
    return c.size() > p.size() && c.startsWith(p) && c[p.size()] == u'.';
}

// An identifier claims its own name and the names below it only when it
// names a domain and something in it: "com" or "org." would claim whole
// domains, "keyrings" a folder of the desktop's.
bool isReverseDomainName(const QString& foldedID)
{
    const QStringList labels = foldedID.split(u'.');
    return labels.size() >= 2 && std::none_of(labels.begin(), labels.end(), [](const QString& label) {
        return label.isEmpty();
    });
}

// Only the letters and digits of a folded text ("Editor Pro" → "editorpro").
QString lettersAndNumbers(const QString& foldedText)
{
    QString kept;
    kept.reserve(foldedText.size());
    for (char32_t c : foldedText.toUcs4()) {
        if (QChar::isLetterOrNumber(c)) {
            if (QChar::requiresSurrogates(c)) {
                kept.append(QChar(QChar::highSurrogate(c)));
                kept.append(QChar(QChar::lowSurrogate(c)));
            } else {
                kept.append(QChar(char16_t(c)));
            }
        }
    }
    return kept;
}

// The application's bundle identifier names it: one of the identifier's
// dotted components, reduced to letters and digits, is its reduced name.
bool isNamedByOwnIdentifier(const AppIdentity& app)
{
    if (!app.bundleID || app.bundleID->isEmpty())
        return false;
    const QString name = lettersAndNumbers(folded(app.name));
    if (name.isEmpty())
        return false;
    const QStringList parts = folded(*app.bundleID).split(u'.', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (lettersAndNumbers(part) == name)
            return true;
    }
    return false;
}

// The rule of strength(), on texts already folded; b is empty when the
// application declares no identifier.
MatchStrength foldedStrength(const QString& c, const QString& n, const QString& b)
{
    if (c.isEmpty() || n.isEmpty())
        return MatchStrength::none;
    // The desktop's own folders go to no application, whatever it declares.
    if (isDesktopFolder(c))
        return MatchStrength::none;
    if (!b.isEmpty() && isReverseDomainName(b) && (c == b || extendsByDot(c, b)))
        return MatchStrength::byBundleID;

    // A maker's shared folder never goes to an application by its name.
    if (isVendor(c))
        return MatchStrength::none;
    if (c == n)
        return MatchStrength::byName;
    // With an identifier, a name matches only as a whole.
    if (!b.isEmpty())
        return MatchStrength::none;

    if (!extendsByDot(c, n) || c.count(u'.') < 2 || isTopLevelDomainLabel(n))
        return MatchStrength::none;
    const QStringList parts = c.split(u'.', Qt::SkipEmptyParts);
    if (!parts.isEmpty() && isVendor(parts.first()))
        return MatchStrength::none;
    return MatchStrength::byName;
}

} // namespace

std::optional<MatchStrength> matchStrengthFromRawValue(int raw)
{
    switch (raw) {
    case 0: return MatchStrength::none;
    case 1: return MatchStrength::byName;
    case 2: return MatchStrength::byBundleID;
    default: return std::nullopt;
    }
}

MatchStrength strength(const QString& candidate, const QString& appName, const std::optional<QString>& bundleID)
{
    return foldedStrength(folded(candidate), folded(appName), bundleID ? folded(*bundleID) : QString());
}

bool matchesApp(const QString& candidate, const QString& appName, const std::optional<QString>& bundleID)
{
    return strength(candidate, appName, bundleID) != MatchStrength::none;
}

QString reducedName(const QString& name)
{
    return lettersAndNumbers(folded(name));
}

bool isSharedVendorFolder(const QString& name)
{
    return isVendor(folded(name));
}

std::vector<std::optional<std::size_t>> assignOwners(const std::vector<QString>& candidates,
                                                     const std::vector<AppIdentity>& apps)
{
    // Each name is folded once per call, not once per pair.
    std::vector<bool> named(apps.size());
    std::vector<QString> names(apps.size());
    std::vector<QString> identifiers(apps.size());
    for (std::size_t i = 0; i < apps.size(); ++i) {
        named[i] = isNamedByOwnIdentifier(apps[i]);
        names[i] = folded(apps[i].name);
        identifiers[i] = apps[i].bundleID ? folded(*apps[i].bundleID) : QString();
    }

    std::vector<std::optional<std::size_t>> owners;
    owners.reserve(candidates.size());
    std::vector<std::size_t> best;
    for (const QString& candidateName : candidates) {
        const QString candidate = folded(candidateName);
        MatchStrength bestStrength = MatchStrength::none;
        best.clear();
        for (std::size_t i = 0; i < apps.size(); ++i) {
            const MatchStrength s = foldedStrength(candidate, names[i], identifiers[i]);
            if (s == MatchStrength::none || s < bestStrength)
                continue;
            if (s > bestStrength) {
                bestStrength = s;
                best.clear();
            }
            best.push_back(i);
        }
        if (best.size() == 1) {
            owners.push_back(best.front());
            continue;
        }
        std::optional<std::size_t> owner;
        int namedCount = 0;
        for (std::size_t i : best) {
            if (named[i]) {
                ++namedCount;
                owner = i;
            }
        }
        owners.push_back(namedCount == 1 ? owner : std::nullopt);
    }
    return owners;
}

} // namespace dravelyn::AppMatching
