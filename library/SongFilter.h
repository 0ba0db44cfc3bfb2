#pragma once
// The active search of the song table: which songs the file list shows.
// The table keeps one, immutable, behind a shared pointer; the browser
// installs a new one when the search changes, and the workers that filter
// rows on other threads test songs against the copy they took.
//
//   model->setSearch(std::make_shared<const MySearch>(words));
//   model->setSearch(nullptr);            // no search: every row is shown

class Song;

class SongFilter
{
public:
    virtual ~SongFilter();
    // Called on any thread, also on several at once.
    virtual bool matches(const Song& song) const = 0;
    // Whether an empty row (one without a song, such as a row inserted for a
    // drop) stays visible under this search.
    virtual bool matchesRowWithoutSong() const { return false; }
};
