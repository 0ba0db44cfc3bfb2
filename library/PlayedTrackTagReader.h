#pragma once
// Reads the tags of the tracks that the decks bring into the library. A track
// that starts playing is filed into the session playlist at once, by its
// path alone; its tags follow from here, read on a thread of this reader's
// own as a tag reading job reads them (a file already read stays as it is),
// so that its row, its playlist line and the search know its title, artist
// and length as they know a scanned track's.
//
//   PlayedTrackTagReader tags(stateMap, patterns, &library, busyProperty);
//   connect(&tags, &PlayedTrackTagReader::storedSome, browser, &Browser::rewriteSessionFile);
//   playlists->addSongs({played});      // the row: the path alone
//   tags.read({played});                // its tags: later, off this thread
//   ...
//   for (const SongPtr& song : tags.takeStored()) ...   // in rewriteSessionFile
//
// Readings run one after another, in the order asked for; each counts in
// the busy counter while it runs. read, waitForDone, takeStored and the
// destructor belong to any thread but the reader's own; storedSome is
// emitted on the reader's thread. The destructor finishes the readings
// asked for before it returns.

#include "media/Song.h"
#include "state/Property.h"
#include "state/StateMap.h"
#include "state/ZorletThread.h"
#include "state/refcounted.h"

#include <QObject>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class DatabaseController;
class TagReader;
class TagReadingWindow;

class PlayedTrackTagReader : public QObject, public ZorletThread
{
    Q_OBJECT

public:
    PlayedTrackTagReader(vyr::ref_ptr<StateMap> stateMap, const QStringList& nameFilters,
                         DatabaseController* library, vyr::ref_ptr<Property> busyCounter, QObject* parent = nullptr);
    ~PlayedTrackTagReader() override;

    // The stored rows of these songs (by prefix and path) get the tags of
    // their files, unless they have them already.
    void read(const SongsVector& songs);
    // Returns once every reading asked for so far is stored.
    void waitForDone();
    // The songs whose tags were stored since the last call, as stored.
    SongsVector takeStored();

signals:
    // Songs were stored: takeStored has them (it may have taken them already).
    void storedSome();

protected:
    void run() override;

private:
    struct Request
    {
        SongsVector songs;
        // Open from the request on: an edit stored meanwhile wins over the file.
        std::shared_ptr<const TagReadingWindow> window;
    };
    void readAndStore(const Request& request);

    DatabaseController* const m_library;
    const vyr::ref_ptr<Property> m_busyCounter;
    const std::unique_ptr<TagReader> m_tagReader; // the reader's thread only

    std::mutex m_lock; // the fields below
    std::condition_variable m_changed;
    std::deque<Request> m_requests;
    bool m_reading = false;
    bool m_ending = false;
    SongsVector m_stored;
};
