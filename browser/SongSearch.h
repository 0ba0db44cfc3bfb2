#pragma once
// What the file list's search and ignore boxes ask for, compiled once: the
// words of the search text (each must occur in one of the searched fields),
// the words of the ignore text (none may occur in any of them) and the
// song fields searched. Matching ignores case; "*", "?" and "[...]" inside a
// word keep their wildcard meaning, a word without them is a plain
// substring.
//
//   auto search = std::make_shared<const SongSearch>("dj  mix", "live", fields);
//   model->setSearch(search);
//
// Immutable once built: any number of threads may match songs at once.

#include "library/SongFilter.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

class SongSearch : public SongFilter
{
public:
    // fields: song field indexes (SongsTable), in the order they are tried.
    SongSearch(const QString& searchText, const QString& ignoreText, QVector<int> fields);

    bool matches(const Song& song) const override;
    // A row without a song has no text: it fails any search word.
    bool matchesRowWithoutSong() const override { return m_searchWords.isEmpty(); }

    // The words of a text: split at spaces, empty parts dropped.
    static QStringList words(const QString& text);

    const QVector<int>& fields() const { return m_fields; }

private:
    struct Word
    {
        explicit Word(const QString& text);
        bool occursIn(const Song& song, int field) const;

        // Case-folded text of a word without wildcards.
        QString plain;
        // A word with wildcards, as an unanchored expression.
        QRegularExpression pattern;
        bool usesPattern = false;
    };

    bool anyFieldHolds(const Song& song, const Word& word) const;

    QVector<Word> m_searchWords;
    QVector<Word> m_ignoreWords;
    QVector<int> m_fields;
};
