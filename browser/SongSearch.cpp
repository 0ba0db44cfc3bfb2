#include "browser/SongSearch.h"

#include "media/Song.h"
#include "media/SongsTable.h"

namespace {

// A wildcard word as a regular expression found anywhere in a text: "*" any
// run of characters, "?" one character, "[...]" a set ("[^...]" its
// complement, "]" first in the set is a member). Other characters stand for
// themselves; a "[" without its "]" is an ordinary character.
QString wildcardExpression(const QString& word)
{
    QString rx;
    for (int i = 0; i < word.size(); ++i) {
        const QChar c = word.at(i);
        if (c == QLatin1Char('*')) {
            rx += QLatin1String(".*");
        } else if (c == QLatin1Char('?')) {
            rx += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            int end = i + 1;
            if (end < word.size() && word.at(end) == QLatin1Char('^'))
                ++end;
            if (end < word.size() && word.at(end) == QLatin1Char(']'))
                ++end;
            while (end < word.size() && word.at(end) != QLatin1Char(']'))
                ++end;
            if (end >= word.size()) {
                rx += QRegularExpression::escape(QString(c));
                continue;
            }
            rx += QLatin1Char('[');
            int j = i + 1;
            if (word.at(j) == QLatin1Char('^'))
                rx += word.at(j++);
            for (; j < end; ++j) {
                const QChar m = word.at(j);
                if (m == QLatin1Char('\\') || m == QLatin1Char('[') || m == QLatin1Char(']'))
                    rx += QLatin1Char('\\');
                rx += m;
            }
            rx += QLatin1Char(']');
            i = end;
        } else {
            rx += QRegularExpression::escape(QString(c));
        }
    }
    return rx;
}

inline ushort folded(QChar c)
{
    const ushort u = c.unicode();
    if (u < 0x80)
        return u >= 'A' && u <= 'Z' ? ushort(u + ('a' - 'A')) : u;
    return c.toCaseFolded().unicode();
}

// Whether the folded needle occurs in the text, ignoring case. Most tag
// text is ASCII, which folds without a table look-up.
bool containsFolded(QStringView text, const QString& needle)
{
    const int m = needle.size();
    const int last = int(text.size()) - m;
    if (m == 0)
        return true;
    const QChar* h = text.data();
    const QChar* n = needle.constData();
    const ushort first = n[0].unicode();
    for (int i = 0; i <= last; ++i) {
        if (folded(h[i]) != first)
            continue;
        int j = 1;
        while (j < m && folded(h[i + j]) == n[j].unicode())
            ++j;
        if (j == m)
            return true;
    }
    return false;
}

// The text of a song field without copying it: a tag, or the file name
// (the path after its last "/").
QStringView fieldText(const Song& song, int field)
{
    if (const QString* text = SongsTable::songTagText(song, field))
        return *text;
    if (field != SongsTable::fileNameField)
        return QStringView();
    const QString& path = song.path();
    return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool hasWildcard(const QString& word)
{
    return word.contains(QLatin1Char('*')) || word.contains(QLatin1Char('?')) || word.contains(QLatin1Char('['));
}

} // namespace

SongSearch::Word::Word(const QString& text)
{
    const QString rx = hasWildcard(text) ? wildcardExpression(text) : QString();
    // A lone "[" compiles to an escaped character: no pattern needed then.
    usesPattern = !rx.isEmpty() && rx != QRegularExpression::escape(text);
    if (usesPattern) {
        pattern.setPattern(rx);
        pattern.setPatternOptions(QRegularExpression::CaseInsensitiveOption |
                                  QRegularExpression::DotMatchesEverythingOption);
        pattern.optimize();
    } else {
        plain.reserve(text.size());
        for (const QChar c : text)
            plain.append(QChar(folded(c)));
    }
}

bool SongSearch::Word::occursIn(const Song& song, int field) const
{
    if (usesPattern)
        return pattern.match(SongsTable::songGetValue(song, field)).hasMatch();
    return containsFolded(fieldText(song, field), plain);
}

SongSearch::SongSearch(const QString& searchText, const QString& ignoreText, QVector<int> fields)
    : m_fields(std::move(fields))
{
    for (const QString& word : words(searchText))
        m_searchWords.append(Word(word));
    for (const QString& word : words(ignoreText))
        m_ignoreWords.append(Word(word));
}

QStringList SongSearch::words(const QString& text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

bool SongSearch::anyFieldHolds(const Song& song, const Word& word) const
{
    for (const int field : m_fields)
        if (word.occursIn(song, field))
            return true;
    return false;
}

bool SongSearch::matches(const Song& song) const
{
    for (const Word& word : m_searchWords)
        if (!anyFieldHolds(song, word))
            return false;
    for (const Word& word : m_ignoreWords)
        if (anyFieldHolds(song, word))
            return false;
    return true;
}
