#include "HistoryModel.h"

#include "DravelynCore/Scanning/FileSystemUtils.h"
#include "DravelynPlatform/PathText.h"
#include "DravelynPlatform/Saturating.h"
#include "DravelynPlatform/SmallFile.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace dravelyn {

namespace {

enum class ReadStatus { ok, missing, failed };

// The whole file. Only "no such file" counts as missing; anything else that
// stops the read (no permission, not a regular file, an I/O error) is a
// failure.
ReadStatus readWhole(const fs::path& file, QByteArray& bytes)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? ReadStatus::missing : ReadStatus::failed;
    ReadStatus status = ReadStatus::ok;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        status = ReadStatus::failed;
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                status = ReadStatus::failed;
                break;
            }
            if (n == 0)
                break;
            bytes.append(buffer, qsizetype(n));
        }
    }
    ::close(fd);
    return status;
}

// The readable records of a damaged file, in file order; none when the text
// is not a JSON array.
std::vector<CleanupRecord> salvage(const QByteArray& bytes)
{
    std::vector<CleanupRecord> survivors;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return survivors;
    for (const QJsonValue& element : document.array()) {
        if (std::optional<CleanupRecord> record = cleanupRecordFromJson(element))
            survivors.push_back(std::move(*record));
    }
    return survivors;
}

} // namespace

fs::path HistoryModel::defaultFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    fs::path folder = base.isEmpty() ? FileSystemUtils::home() / "Library" / "Application Support" : textToPath(base);
    return folder / "Dravelyn Clean";
}

HistoryModel::HistoryModel(QObject* parent) : HistoryModel(defaultFolder(), Cleaner(), parent) {}

HistoryModel::HistoryModel(fs::path folder, Cleaner cleaner, QObject* parent)
    : QObject(parent)
    , m_fileURL(folder / "history.json")
    , m_damagedURL(folder / "history-damaged.json")
    , m_cleaner(std::move(cleaner))
{
    QDir().mkpath(pathToText(folder));
    load();
}

void HistoryModel::load()
{
    QByteArray bytes;
    switch (readWhole(m_fileURL, bytes)) {
    case ReadStatus::missing:
        return;
    case ReadStatus::failed:
        // Something is there that could not be read: never write over it.
        m_mustNotOverwrite = true;
        return;
    case ReadStatus::ok:
        break;
    }
    if (bytes.isEmpty())
        return;

    if (std::optional<std::vector<CleanupRecord>> records = decodeHistory(bytes)) {
        m_records = std::move(*records);
        emit recordsChanged();
        return;
    }

    // Damaged: keep the whole file aside before anything replaces it.
    std::vector<CleanupRecord> survivors = salvage(bytes);
    if (!writeFileAtomically(m_damagedURL, bytes))
        m_mustNotOverwrite = true;
    m_records = std::move(survivors);
    emit recordsChanged();
    if (!m_records.empty())
        save();
}

void HistoryModel::save()
{
    if (m_mustNotOverwrite)
        return;
    writeFileAtomically(m_fileURL, encodeHistory(m_records));
}

void HistoryModel::addRecord(const QString& module, const std::optional<QString>& moduleKey,
                             const CleanResult& result)
{
    if (result.removedItems < 1)
        return;
    m_records.insert(m_records.begin(),
                     CleanupRecord(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), module, moduleKey,
                                   result.removedItems, result.reclaimedBytes, result.restorable));
    emit recordsChanged();
    save();
}

void HistoryModel::clear()
{
    m_records.clear();
    emit recordsChanged();
    save();
}

QFuture<RestoreResult> HistoryModel::restore(const CleanupRecord& record)
{
    const QUuid id = record.id;
    // Both runs would rewrite the same record's pending entries.
    if (const auto running = m_restoring.constFind(id); running != m_restoring.cend())
        return *running;
    QFuture<RestoreResult> future = m_cleaner.restore(record.entries).then(this, [this, id](RestoreResult result) {
        m_restoring.remove(id);
        finishRestore(id, result);
        emit restoringChanged();
        return result;
    });
    // A put-back that ended already ran its continuation right here.
    if (!future.isFinished()) {
        m_restoring.insert(id, future);
        emit restoringChanged();
    }
    return future;
}

void HistoryModel::finishRestore(const QUuid& id, const RestoreResult& result)
{
    if (result.pending.empty()) {
        const auto removed = std::remove_if(m_records.begin(), m_records.end(),
                                            [&](const CleanupRecord& record) { return record.id == id; });
        if (removed != m_records.end()) {
            m_records.erase(removed, m_records.end());
            emit recordsChanged();
        }
    } else {
        const auto found = std::find_if(m_records.begin(), m_records.end(),
                                        [&](const CleanupRecord& record) { return record.id == id; });
        if (found != m_records.end()) {
            found->entries = result.pending;
            emit recordsChanged();
        }
    }
    save();
}

qint64 HistoryModel::totalReclaimed() const
{
    qint64 total = 0;
    for (const CleanupRecord& record : m_records) {
        if (record.moduleKey == CleanupRecord::emptyTrashKey())
            total = saturatingAdd(total, record.reclaimedBytes);
    }
    return total;
}

} // namespace dravelyn
