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
        plain = text.toCaseFolded();
    }
}

bool SongSearch::Word::occursIn(const QString& text) const
{
    if (usesPattern)
        return pattern.match(text).hasMatch();
    return text.contains(plain, Qt::CaseInsensitive);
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

bool SongSearch::wordOccursIn(const QString& word, const QString& text)
{
    return Word(word).occursIn(text);
}

bool SongSearch::anyFieldHolds(const Song& song, const Word& word) const
{
    for (const int field : m_fields)
        if (word.occursIn(SongsTable::songGetValue(song, field)))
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
