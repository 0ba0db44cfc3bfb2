#pragma once
// Drives the running program from a script in the offline renderer's format
// (RenderScript): "vesklin --engine-script FILE". The times count from the
// end of start-up; each change is applied on the main thread between the
// engine's idle passes, as the user interface would make it, and the audio
// thread takes it up at a buffer after that: lines of one time may reach it
// buffers apart (the renderer applies them on one frame). Each line is
// written to standard output with the time at which its change was made,
// which a busy main thread makes later than the line's own. Given the
// engine's audio side, it also writes where the audio thread took each
// line's changes: the jobs a line posts to the audio thread (a deck's
// transport, loops and cues) reach it together, at the start of one buffer,
// and the first frame of that buffer (counted since start-up) is written
// once the audio thread has begun it, at the script's next step. A setting
// the audio thread reads as it goes (a fader, an effect's knob) is taken up
// by that buffer at the latest, perhaps in the one before:
//
//   Engine script: 5.002 s /Engine/Deck1/Deck/Play on
//   Engine script: line 21 (/Engine/Deck1/Deck/Play on) reached the audio side in the buffer from frame 240480
//
// Once the last line has run, it writes each loaded deck's track, play
// position and play state to standard output and asks the program to quit.
// A line that loads a track holds the later lines until the track is in its
// deck, as the offline renderer does.
//
//   std::vector<RenderScriptEvent> events;
//   if (!EngineScript::read(path, events, &error)) ...          // before start-up
//   EngineScript script(std::move(events), map, [=] { return wrapper(); }, [=] { app->requestQuit(); });
//   script.setAudioSide([=] { return engine(); });
//   script.start();                                              // after start-up
//
// Main thread only.

#include "app/tools/RenderScript.h"
#include "state/refcounted.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class EngineWrapper;
class StateMap;
class ZorletEngine;

class EngineScript : public QObject
{
    Q_OBJECT
public:
    // The engine's facade at the moment of a change (null once it is gone).
    using EngineLookup = std::function<EngineWrapper*()>;

    // Reads and checks the whole file. False, with the file or line at fault.
    static bool read(const QString& path, std::vector<RenderScriptEvent>& events, QString* error);
    // The file named by "--engine-script FILE" (or "--engine-script=FILE"),
    // empty when the option is absent.
    static QString pathFromArguments(const QStringList& arguments);

    // Whether a deck's load asked for by the script is still under way.
    using LoadsPending = std::function<bool()>;

    EngineScript(std::vector<RenderScriptEvent> events, StateMap* map, EngineLookup engine,
                 std::function<void()> quit, QObject* parent = nullptr);
    ~EngineScript() override;

    // After a line that loads a track (a deck's TrackName), the later lines
    // wait until loadsPending says the load is done (at most a minute): the
    // script's times count without that wait, so a script sounds the same
    // however long the load takes.
    void setLoadsPending(LoadsPending pending) { m_loadsPending = std::move(pending); }
    // Runs before the lines that fall due are applied: the program writes
    // out what its audio device counted so far (late periods, say), so that
    // a count written after a line's own output counts only what came after
    // the line.
    void setBeforeLines(std::function<void()> before) { m_beforeLines = std::move(before); }
    // The engine whose audio thread takes the changes (null once it is
    // gone): where it took each line's changes is written out as well.
    using AudioLookup = std::function<ZorletEngine*()>;
    void setAudioSide(AudioLookup audio) { m_audio = std::move(audio); }
    void start();
    // How many lines were applied, and how many of them failed.
    int applied() const noexcept { return m_next; }
    int failed() const noexcept { return m_failed; }
    // How often the script's timer woke the main thread.
    int wakeUps() const noexcept { return m_wakeUps; }

private:
    // A line applied whose changes the audio thread is to take: the first
    // frame of the buffer that took them, -1 until then.
    struct Reaching
    {
        int line;
        QString text;
        std::shared_ptr<std::atomic<int64_t>> frame;
    };

    void step();
    void finish();
    // Applies event with the changes it hands to the audio thread held
    // together, and notes where they are taken.
    bool apply(const RenderScriptEvent& event, const QString& text, QString* error);
    // Writes out the lines whose buffer the audio thread has begun, in order.
    void writeReached();

    std::vector<RenderScriptEvent> m_events;
    vyr::ref_ptr<StateMap> m_map;
    EngineLookup m_engine;
    std::function<void()> m_quit;
    QElapsedTimer m_clock;
    QTimer m_timer;
    LoadsPending m_loadsPending;
    std::function<void()> m_beforeLines;
    AudioLookup m_audio;
    std::deque<Reaching> m_reaching;
    // Seconds the script's clock stood still for loads, and when the present wait began (-1: none).
    double m_waited = 0.0;
    double m_waitStart = -1.0;
    int m_next = 0;
    int m_failed = 0;
    int m_wakeUps = 0;
    bool m_finished = false;
    // The last load line of each deck (1..4) that had one.
    enum class Load { Started, Refused };
    std::map<int, Load> m_loads;
};
