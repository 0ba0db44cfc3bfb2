/*
 * Keeps a song's location, path and full path in step, copies tag texts between records, and packs
 * the custom texts into one text and back. Both constructors end in setProviderAndPath unless a
 * full path lacks its leading slash. The copying runs through the index-based access of
 * SongsTable, so its field order decides what is copied.
 */
#include "media/Song.h"

#include "media/ProviderPrefix.h"
#include "media/SongsTable.h"

#include <QDebug>
#include <QDir>
#include <QStringList>

const QString customFieldSeparator = QStringLiteral("&/%");

Song::Song(const QString& provider, const QString& path)
{
    setProviderAndPath(provider, path);
}

Song::Song(const QString& fullPath)
{
    setFullPath(fullPath);
}

void Song::setProviderAndPath(const QString& provider, const QString& path)
{
    if (!isProviderPrefix(provider))
        qCritical().noquote() << "Unknown data provider for " + path;
    // An unknown prefix is stored all the same, so the full path is still the two parts joined.
    m_provider = provider;
    m_path = QDir::fromNativeSeparators(path);
    m_fullPath = m_provider + m_path;
}

void Song::setFullPath(const QString& fullPath)
{
    if (!fullPath.startsWith(QLatin1Char('/'))) {
        m_fullPath = fullPath;
        qCritical().noquote() << "Invalid song path:" << fullPath;
        // Leaves provider and path as they were, so only the full path reflects this text.
        return;
    }
    // For "/Crates/a.mp3" n is 7, giving "/Crates/" and "a.mp3". Without a second slash n is -1:
    // the provider becomes empty and the whole text the path.
    const int n = fullPath.indexOf(QLatin1Char('/'), 1);
    setProviderAndPath(fullPath.left(n + 1), fullPath.right(fullPath.size() - n - 1));
}

void Song::setCustom1(const QString& text)
{
    m_custom1 = text;
    // Dropping the carriage return makes "a\r\nb" into "a b" with one blank, not two.
    m_custom1.remove(QChar('\r'));
    m_custom1.replace(QChar('\n'), QChar(' '));
}

void Song::copyTags(const Song& other)
{
    for (int field = 0; field < SongsTable::tagFieldCount; ++field)
        SongsTable::songSetValue(*this, field, SongsTable::songGetValue(other, field));
}

QSharedPointer<Song> Song::tagsCopy() const
{
    QSharedPointer<Song> copy(new Song(m_provider, m_path));
    copy->copyTags(*this);
    // Set after the texts, so the release store publishes a filled record.
    copy->setRead(isRead());
    return copy;
}

QString joinCustomFields(const QString& custom1, const QString& custom2, const QString& custom3)
{
    QString joined = custom1;
    // An empty custom2 still gets its separator when custom3 is set; otherwise custom3 would come
    // back as custom2.
    if (!custom2.isEmpty() || !custom3.isEmpty())
        joined += customFieldSeparator + custom2;
    if (!custom3.isEmpty())
        joined += customFieldSeparator + custom3;
    return joined;
}

void splitCustomFields(const QString& joined, QString& custom1, QString& custom2, QString& custom3)
{
    const int first = joined.indexOf(customFieldSeparator);
    if (first < 0) {
        custom1 = joined;
        custom2.clear();
        custom3.clear();
        return;
    }
    custom1 = joined.left(first);
    const int rest = first + customFieldSeparator.size();
    // The search starts behind the first separator. In "a&/%&/%c" first is 1, rest and second are
    // both 4, so custom2 is empty and custom3 is "c".
    const int second = joined.indexOf(customFieldSeparator, rest);
    if (second < 0) {
        custom2 = joined.mid(rest);
        custom3.clear();
        return;
    }
    custom2 = joined.mid(rest, second - rest);
    // Further separators are not split and stay inside custom3.
    custom3 = joined.mid(second + customFieldSeparator.size());
}

qint64 songLengthSeconds(const QString& length)
{
    // Far beyond any track; keeps the sums below from overflowing.
    constexpr qint64 kLargestField = 1000000000;
    const QStringList parts = length.trimmed().split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3)
        return -1;
    qint64 seconds = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        // The digit test refuses signs and inner blanks that toLongLong would accept, such as
        // "3:+5".
        if (!ok || part.isEmpty() || !part[0].isDigit() || value < 0 || value > kLargestField)
            return -1;
        // Each further field shifts the sum by 60: "1:02:03" runs 1, 62, 3723.
        seconds = seconds * 60 + value;
    }
    return seconds;
}
