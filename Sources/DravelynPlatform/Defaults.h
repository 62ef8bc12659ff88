#pragma once
// The program's own stored settings: one QSettings store (native format,
// organisation "Dravelyn", application "Dravelyn Clean") behind one object
// that tells its observers which key changed.
//
// Main thread only.

#include <QDateTime>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace dravelyn {

class Defaults : public QObject {
    Q_OBJECT
public:
    // The user's settings store.
    explicit Defaults(QObject* parent = nullptr);
    // A store kept in a file of its own (INI format); tests use one per test.
    explicit Defaults(const QString& iniFile, QObject* parent = nullptr);
    ~Defaults() override;

    // The store every part of the program reads and writes. A replacement
    // installed with setStandard takes its place until it is removed again
    // (nullptr), which lets tests keep their settings apart.
    static Defaults& standard();
    static void setStandard(Defaults* replacement);

    bool contains(const QString& key) const;
    QVariant value(const QString& key) const;

    // The stored integer; 0 when the key is missing or holds no whole number.
    qint64 integer(const QString& key) const;
    void setInteger(const QString& key, qint64 value);

    // Dates are stored as ISO 8601 text in UTC.
    std::optional<QDateTime> date(const QString& key) const;
    void setDate(const QString& key, const QDateTime& value);

    std::optional<QString> string(const QString& key) const;
    void setString(const QString& key, const QString& value);

    void remove(const QString& key);

    // Writes pending changes to disk now (QSettings also does it by itself).
    void sync();

signals:
    // Emitted after every write or removal through this object.
    void changed(const QString& key);

private:
    void write(const QString& key, const QVariant& value);

    std::unique_ptr<QSettings> m_settings;
};

} // namespace dravelyn
