#include "app/tools/EngineScript.h"

#include "app/ZorletEngine.h"
#include "core/ZorletTimer.h"
#include "platform/NativePath.h"
#include "state/StateMap.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include <unistd.h>

namespace {

constexpr char Option[] = "--engine-script";

// The deck (1..4) a line loads a track into and the path it names, or 0: a
// facade call "deckN.loadTrack" or a write of a deck's "TrackName".
int loadedDeck(const RenderScriptEvent& event, QString* path)
{
    static const QRegularExpression trackName(QStringLiteral("^/Engine/Deck([1-4])/Deck/TrackName$"));
    static const QRegularExpression loadTrack(QStringLiteral("^deck([1-4])\\.loadTrack$"));
    const QRegularExpressionMatch match = (event.facadeCall ? loadTrack : trackName).match(event.target);
    if (!match.hasMatch() || event.arguments.isEmpty())
        return 0;
    *path = event.facadeCall ? event.arguments.first() : event.arguments.join(QLatin1Char(' '));
    return path->isEmpty() ? 0 : match.captured(1).toInt();
}

// Why a deck cannot load path, or empty when it may try. A deck's load runs
// on its own thread and tells only the user when it fails, so a line that
// names no loadable file is counted as failed here, where the script can say so.
QString loadRefusal(const QString& path)
{
    // By the file's bytes: a name that is not UTF-8 is named escaped.
    const QByteArray native = vyr::platform::nativePath(path);
    if (!vyr::platform::nativeExists(path))
        return QStringLiteral("no such file");
    if (vyr::platform::nativeIsDir(path))
        return QStringLiteral("a folder, not a music file");
    if (::access(native.constData(), R_OK) != 0)
        return QStringLiteral("the file cannot be read");
    if (vyr::platform::nativeFileSize(path) == 0)
        return QStringLiteral("the file is empty");
    return QString();
}

// The script's text. A line that is not UTF-8 (a path typed in a Latin-1
// terminal, a name pasted from a listing) keeps its bytes in the escaped form
// that file names which are not UTF-8 travel in.
QString scriptText(const QByteArray& bytes)
{
    QStringList lines;
    for (const QByteArray& line : bytes.split('\n'))
        lines << vyr::platform::pathFromNative(line);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

bool EngineScript::read(const QString& path, std::vector<RenderScriptEvent>& events, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    QString problem;
    if (!RenderScript::parse(scriptText(file.readAll()), events, &problem)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, problem);
        return false;
    }
    return true;
}

QString EngineScript::pathFromArguments(const QStringList& arguments)
{
    const QString option = QLatin1String(Option);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) == option)
            return arguments.value(i + 1);
        if (arguments.at(i).startsWith(option + QLatin1Char('=')))
            return arguments.at(i).mid(option.size() + 1);
    }
    return QString();
}

EngineScript::EngineScript(std::vector<RenderScriptEvent> events, StateMap* map, EngineLookup engine,
                           std::function<void()> quit, QObject* parent)
    : QObject(parent), m_events(std::move(events)), m_map(map), m_engine(std::move(engine)), m_quit(std::move(quit))
{
    // Woken when the next line is due, not polled: a script that drives a
    // measured program must not add wake-ups of its own to what is measured.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &EngineScript::step);
}

EngineScript::~EngineScript() = default;

void EngineScript::start()
{
    m_clock.start();
    // The first changes wait for the event loop, which alone can carry out a quit.
    m_timer.start(0);
}

void EngineScript::step()
{
    ++m_wakeUps;
    writeReached();
    // A load is looked after this often while later lines wait for it.
    constexpr int LoadPollMs = 10;
    const double wall = double(m_clock.elapsed()) * 0.001;
    if (m_waitStart >= 0.0) {
        constexpr double MostWait = 60.0;
        const bool pending = m_loadsPending && m_loadsPending();
        if (pending && wall - m_waitStart < MostWait) {
            m_timer.start(LoadPollMs);
            return;
        }
        m_waited += wall - m_waitStart;
        std::printf("Engine script: %s after %.3f s; later lines wait that long\n",
                    pending ? "gave up waiting for the load" : "track loaded", wall - m_waitStart);
        m_waitStart = -1.0;
    }
    const double now = wall - m_waited;
    if (m_beforeLines && m_waitStart < 0.0 && m_next < int(m_events.size())
        && m_events[size_t(m_next)].seconds <= now)
        m_beforeLines();
    while (m_waitStart < 0.0 && m_next < int(m_events.size()) && m_events[size_t(m_next)].seconds <= now) {
        const RenderScriptEvent& event = m_events[size_t(m_next)];
        QString path;
        const int deck = loadedDeck(event, &path);
        QString error = deck ? loadRefusal(path) : QString();
        // The moment the change is made, read just before it: a main thread
        // held before it (by a line before it, or the report of the device's
        // counters) shows in this time, not the script's; a change that
        // takes long (a stop that waits for a writer) does not.
        const double applied = double(m_clock.nsecsElapsed()) * 1e-9 - m_waited;
        const QString text = event.target + QLatin1Char(' ') + event.arguments.join(QLatin1Char(' '));
        const bool ok = error.isEmpty() && apply(event, text, &error);
        if (deck) {
            // Whether a load that was let through worked is known at the end.
            m_loads[deck] = ok ? Load::Started : Load::Refused;
        }
        std::printf("Engine script: %.3f s %s%s\n", applied, qPrintable(text),
                    ok ? "" : qPrintable(QStringLiteral(" (failed: %1)").arg(error)));
        if (!ok)
            ++m_failed;
        ++m_next;
        if (ok && m_loadsPending && RenderScript::asksForLoad(event) && m_loadsPending())
            m_waitStart = wall;
    }
    std::fflush(stdout);
    if (m_next >= int(m_events.size()) && m_waitStart < 0.0) {
        finish();
        return;
    }
    if (m_waitStart >= 0.0) {
        m_timer.start(LoadPollMs);
        return;
    }
    // The next line's time on the wall clock, which stood still for the loads.
    const double due = m_events[size_t(m_next)].seconds + m_waited;
    const double waitMs = std::ceil((due - double(m_clock.elapsed()) * 0.001) * 1000.0);
    m_timer.start(int(std::clamp(waitMs, 0.0, double(std::numeric_limits<int>::max()))));
}

bool EngineScript::apply(const RenderScriptEvent& event, const QString& text, QString* error)
{
    EngineWrapper* engine = m_engine ? m_engine() : nullptr;
    ZorletEngine* audio = m_audio ? m_audio() : nullptr;
    ZorletTimer* timer = audio ? audio->timer() : nullptr;
    if (!timer)
        return RenderScript::apply(event, engine, m_map.get(), error);
    // The note is queued after the line's changes in one batch, so it runs
    // at the start of the buffer that takes them, before that buffer counts.
    ZorletTimer::AudioBatch batch(timer);
    if (!RenderScript::apply(event, engine, m_map.get(), error))
        return false;
    Reaching reaching{event.line, text, std::make_shared<std::atomic<int64_t>>(-1)};
    timer->postToAudio(
        [frame = reaching.frame, audio] { frame->store(audio->framesMixed(), std::memory_order_release); });
    m_reaching.push_back(std::move(reaching));
    return true;
}

void EngineScript::writeReached()
{
    // The audio thread runs the notes in order: the first still waiting
    // holds the later ones back.
    for (; !m_reaching.empty(); m_reaching.pop_front()) {
        const Reaching& r = m_reaching.front();
        const int64_t frame = r.frame->load(std::memory_order_acquire);
        if (frame < 0)
            return;
        std::printf("Engine script: line %d (%s) reached the audio side in the buffer from frame %lld\n", r.line,
                    qPrintable(r.text), static_cast<long long>(frame));
    }
}

void EngineScript::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    // The last lines' buffer begins within a period or so; an audio side
    // that stopped never begins it.
    QElapsedTimer waited;
    waited.start();
    while (!m_reaching.empty() && m_reaching.back().frame->load(std::memory_order_acquire) < 0
           && waited.elapsed() < 2000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    writeReached();
    for (const Reaching& r : m_reaching)
        std::printf("Engine script: line %d (%s) had not reached the audio side when the script ended\n", r.line,
                    qPrintable(r.text));
    m_reaching.clear();
    for (int d = 1; d <= 4; ++d) {
        const QByteArray base = "/Engine/Deck" + QByteArray::number(d) + "/Deck/";
        const auto load = m_loads.find(d);
        bool loaded = load == m_loads.end() || load->second != Load::Refused;
        if (load != m_loads.end() && load->second == Load::Started) {
            vyr::ref_ptr<TwoStateTranslator> song = m_map->property(base + "SongLoaded")->translator<TwoStateTranslator>();
            loaded = song && song->isOn();
            if (!loaded) {
                std::printf("Engine script: deck %d: the track it was given did not load\n", d);
                ++m_failed;
            }
        }
        vyr::ref_ptr<StringTranslator> name = m_map->property(base + "TrackName")->translator<StringTranslator>();
        if (!name || name->string().isEmpty())
            continue;
        vyr::ref_ptr<IntegerTranslator> position = m_map->property(base + "TrackPosition")->translator<IntegerTranslator>();
        vyr::ref_ptr<TwoStateTranslator> play = m_map->property(base + "Play")->translator<TwoStateTranslator>();
        std::printf("Engine script: deck %d: %s at frame %d, %s\n", d, qPrintable(name->string()),
                    position ? position->value() : 0,
                    !loaded ? "its last load failed" : play && play->isOn() ? "playing" : "paused");
    }
    std::printf("Engine script: done, %d of %d lines failed\n", m_failed, int(m_events.size()));
    std::fflush(stdout);
    if (m_quit)
        m_quit();
}
