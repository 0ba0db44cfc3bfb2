/*
 * Decides for eight kinds of change whether the user has to be asked first. Each constructor looks
 * up the properties its decide() reads and then puts the filter on its own property; decide()
 * weighs the stage, the value and those properties. Three filters leave the answer to the shared
 * warn policy, and three override resendState() to keep a mark of the user's yes. The marks are
 * shared between the thread that makes a change and the one that brings the answer, so they are
 * used under marksMutex(), which is released before the change is sent again.
 */
#include "gui/ConfirmationFilters.h"

#include "qml/MessageBoxButton.h"
#include "state/StateMap.h"
#include "state/StateTypes.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

namespace {

const char* const warnPolicyPath = "/Engine/Preferences/WarnDeckPlaying";

QString deckPath(const char* leaf, int deck)
{
    // Decks count from 0 in the code and from 1 in the paths: deck 0 with "Play" gives
    // "/Engine/Deck1/Deck/Play".
    return QStringLiteral("/Engine/Deck%1/Deck/%2").arg(deck + 1).arg(QLatin1String(leaf));
}

vyr::ref_ptr<Property> lookUp(StateMap* map, const QString& path)
{
    // Without a map the result is null, which the base's helpers accept: isOn() reads it as off,
    // text() as empty and policy() as Ask.
    return map ? map->property(path.toUtf8().constData()) : nullptr;
}

// The text a set would store; anything but a text counts as empty.
QString newText(const State& value)
{
    return value._type == StateType::String ? stringFromState(value) : QString();
}

// Whether a two-state change message would turn the switch on: the state
// byte it carries becomes the value's.
bool turnsOn(const State& message)
{
    // Index 0 and any negative index count as not turning on.
    return twoStateMessageIndexOf(message) > 0;
}

} // namespace

// ---------------------------------------------------------------- loading and unloading

SongLoadFilter::SongLoadFilter(StateMap* map, ZorletScriptRoot* root, int deck)
    : ActionFilter(map, root, deckPath("TrackName", deck), deck),
      m_doubleInstance(lookUp(map, deckPath("DoubleInstance", deck))), m_play(lookUp(map, deckPath("Play", deck))),
      m_songLoaded(lookUp(map, deckPath("SongLoaded", deck))), m_warnPolicy(lookUp(map, warnPolicyPath))
{
    // This comes last because another thread may call decide() as soon as the filter is on the
    // property, and by then the members it reads must be set. The same holds for the other
    // constructors here.
    watch(path());
}

SongLoadFilter::~SongLoadFilter()
{
    // The base destructor stops the filter too, but by then this class's properties and its
    // decide() are gone, so a change on another thread must be shut out here already. Each filter
    // below does the same.
    stopFiltering();
}

QObject* SongLoadFilter::createMessageBox()
{
    // QT_TRANSLATE_NOOP only marks the text for the translators; askUser() translates it when the
    // box is made.
    return askUser(QT_TRANSLATE_NOOP("ZorletGUI",
                                     "This Deck is currently playing!  Are you sure you want to load to this deck?"),
                   yesNoButtons());
}

int SongLoadFilter::decide(int32_t stage, const State& value)
{
    if (stage != FilterStage::Set)
        return Accept;
    // Setting a new name on a loaded, playing deck whose DoubleInstance is off goes to the warn
    // policy. An empty name passes, and so does a load into a stopped or empty deck.
    if (!newText(value).isEmpty() && isOn(m_songLoaded.get()) && !isOn(m_doubleInstance.get()) && isOn(m_play.get()))
        return policy(m_warnPolicy.get());
    return Accept;
}

UnloadSongFilter::UnloadSongFilter(StateMap* map, ZorletScriptRoot* root, int deck)
    : ActionFilter(map, root, deckPath("Unload", deck), deck), m_play(lookUp(map, deckPath("Play", deck))),
      m_songLoaded(lookUp(map, deckPath("SongLoaded", deck))), m_warnPolicy(lookUp(map, warnPolicyPath))
{
    watch(path());
}

UnloadSongFilter::~UnloadSongFilter()
{
    stopFiltering();
}

QObject* UnloadSongFilter::createMessageBox()
{
    return askUser(QT_TRANSLATE_NOOP("ZorletGUI",
                                     "This Deck is currently playing!  Are you sure you want to unload it?"),
                   yesNoButtons());
}

int UnloadSongFilter::decide(int32_t stage, const State& value)
{
    // Index 1 is the press; the release, index 0, passes even while the deck plays.
    if (stage == FilterStage::Message && twoStateMessageIndexOf(value) == 1 && isOn(m_songLoaded.get())
        && isOn(m_play.get()))
        return policy(m_warnPolicy.get());
    return Accept;
}

// ---------------------------------------------------------------- quick cues and tempo anchors

ResetQuickCuesFilter::ResetQuickCuesFilter(StateMap* map, ZorletScriptRoot* root, int deck)
    : ActionFilter(map, root, deckPath("ResetQuickCues", deck), deck),
      m_trackName(lookUp(map, deckPath("TrackName", deck)))
{
    watch(path());
}

ResetQuickCuesFilter::~ResetQuickCuesFilter()
{
    stopFiltering();
}

QObject* ResetQuickCuesFilter::createMessageBox()
{
    return askUser(QT_TRANSLATE_NOOP("ZorletGUI",
                                     "This action will ERASE QuickCues on this track! Do you want to proceed?"),
                   yesNoButtons());
}

int ResetQuickCuesFilter::decide(int32_t stage, const State& value)
{
    // These calls reach into other objects, so they come before the lock is taken. With no box to
    // show or no track name the reset goes ahead unasked.
    if (!canDisplayMessageBox() || text(m_trackName.get()).isEmpty())
        return Accept;
    std::lock_guard<std::mutex> lock(marksMutex());
    if (stage == FilterStage::Set) {
        // This is the set that follows a confirmed message. Press: the message is held and marked;
        // yes: the message passes in filter() and becomes a set, whose different stage brings it
        // here, where m_confirmed lets it through once instead of asking again.
        if (m_confirmed) {
            m_confirmed = false;
            return Accept;
        }
        // A set that is asked about on its own is not a held message; the base's pass is enough to
        // let it through after a yes.
        m_messageMark = false;
        return triggerActionIndexOf(value) == 1 ? Ask : Accept;
    }
    if (stage == FilterStage::Message) {
        m_messageMark = true;
        return twoStateMessageIndexOf(value) == 1 ? Ask : Accept;
    }
    return Accept;
}

void ResetQuickCuesFilter::resendState(int result)
{
    {
        // Only a yes lets the translated value through, and only during
        // this re-send: after "No" a later reset is asked again.
        std::lock_guard<std::mutex> lock(marksMutex());
        m_confirmed = result == 1 && m_messageMark;
    }
    // Called without the lock, since the re-send runs decide() on this thread and decide() takes
    // the same lock.
    ActionFilter::resendState(result);
    std::lock_guard<std::mutex> lock(marksMutex());
    // Cleared here as well, in case the re-send did not use the mark up.
    m_confirmed = false;
}

ResetTempoFilter::ResetTempoFilter(StateMap* map, ZorletScriptRoot* root, int deck)
    : ActionFilter(map, root, deckPath("ResetTempo", deck), deck),
      m_trackName(lookUp(map, deckPath("TrackName", deck))),
      m_trackHasAnchors(lookUp(map, deckPath("TrackHasAnchors", deck)))
{
    watch(path());
}

ResetTempoFilter::~ResetTempoFilter()
{
    stopFiltering();
}

QObject* ResetTempoFilter::createMessageBox()
{
    return askUser(QT_TRANSLATE_NOOP("ZorletGUI",
                                     "Reseting the tempo will ERASE ALL Tempo Anchors in this track! After doing so, "
                                     "entering a tempo manually will be possible. Do you want to proceed?"),
                   yesNoButtons());
}

int ResetTempoFilter::decide(int32_t stage, const State& value)
{
    // Until the anchors property exists and has a translator there is nothing to judge by, so the
    // reset passes.
    if (!m_trackHasAnchors || !m_trackHasAnchors->translator())
        return Accept;
    // Unlike the quick cue filter this one does not check that a box can be shown: if none can be
    // made, the held reset stays refused.
    if (stage == FilterStage::Message && !text(m_trackName.get()).isEmpty() && isOn(m_trackHasAnchors.get())
        && twoStateMessageIndexOf(value) == 1)
        return Ask;
    return Accept;
}

// ---------------------------------------------------------------- quitting, language, devices

QuitFilter::QuitFilter(StateMap* map, ZorletScriptRoot* root)
    : ActionFilter(map, root, QStringLiteral("/Client/Quit"), -1)
{
    watch(path());
}

QuitFilter::~QuitFilter()
{
    stopFiltering();
}

QObject* QuitFilter::createMessageBox()
{
    return askUser(QT_TRANSLATE_NOOP("ZorletGUI", "Do you really want to QUIT Zorlet?"), yesNoButtons());
}

int QuitFilter::decide(int32_t stage, const State& value)
{
    // Messages of another type, and those that would switch the value off, are no request to quit.
    if (stage != FilterStage::Message || value._type != TwoStateMessage::SetState || !turnsOn(value))
        return Accept;
    {
        std::lock_guard<std::mutex> lock(marksMutex());
        // The lock ends with this block, before canDisplayMessageBox() calls into the script root.
        if (m_confirmed)
            return Accept;
    }
    // With no box to show, quitting must still work, so it passes unasked.
    return canDisplayMessageBox() ? Ask : Accept;
}

void QuitFilter::resendState(int result)
{
    if (result == 1 && stateMap()) {
        std::lock_guard<std::mutex> lock(marksMutex());
        // Nothing resets this mark, so one yes holds for the life of the filter. Without a map the
        // base sends nothing, and the yes is not recorded either.
        m_confirmed = true;
    }
    ActionFilter::resendState(result);
}

LanguageChangedFilter::LanguageChangedFilter(StateMap* map, ZorletScriptRoot* root)
    : ActionFilter(map, root, QStringLiteral("/GUI/SelectLanguage"), -1)
{
    watch(path());
}

LanguageChangedFilter::~LanguageChangedFilter()
{
    stopFiltering();
}

QObject* LanguageChangedFilter::createMessageBox()
{
    // The language change is held while the notice is open; its Close button answers 1, which
    // applies the change.
    return askUser(QT_TRANSLATE_NOOP("ZorletGUI",
                                     "A restart of Zorlet is necessary to apply the selected language."),
                   closeButtons());
}

int LanguageChangedFilter::decide(int32_t stage, const State&)
{
    // Only a notice: a skin that cannot show it does not keep the language.
    if (stage != FilterStage::Message || !canDisplayMessageBox())
        return Accept;
    return Ask;
}

RefreshDevicesFilter::RefreshDevicesFilter(StateMap* map, ZorletScriptRoot* root)
    : ActionFilter(map, root, QStringLiteral("/Engine/ControllerDevicesControl/RefreshControllerDevices"), -1)
{
    watch(path());
}

RefreshDevicesFilter::~RefreshDevicesFilter()
{
    stopFiltering();
}

QObject* RefreshDevicesFilter::createMessageBox()
{
    return askUser(QT_TRANSLATE_NOOP("ZorletGUI",
                                     "This action can lead to crashes for certain controller setups.\n"
                                     "Please make sure you have tested this with your hardware setup before trying in "
                                     "front of the audience.\n"
                                     "Do you want to proceed?"),
                   yesNoButtons());
}

int RefreshDevicesFilter::decide(int32_t stage, const State& value)
{
    if (stage != FilterStage::Message || value._type != TwoStateMessage::SetState)
        return Accept;
    std::lock_guard<std::mutex> lock(marksMutex());
    // The re-sent message is let through by the pass in filter() and does not come here, so the
    // mark is spent by the next SetState message, whether it switches on or off.
    if (m_confirmed) {
        m_confirmed = false;
        return Accept;
    }
    return turnsOn(value) ? Ask : Accept;
}

void RefreshDevicesFilter::resendState(int result)
{
    if (result == 1 && stateMap()) {
        std::lock_guard<std::mutex> lock(marksMutex());
        m_confirmed = true;
    }
    ActionFilter::resendState(result);
}

// ---------------------------------------------------------------- time stretching

ChangeTSAlgoFilter::ChangeTSAlgoFilter(StateMap* map, ZorletScriptRoot* root)
    : ActionFilter(map, root, QStringLiteral("/Engine/Master/TimeStretchMode"), -1),
      m_warnPolicy(lookUp(map, warnPolicyPath))
{
    // Indexes 0 to 3 stand for the paths of Deck1 to Deck4.
    for (int deck = 0; deck < 4; ++deck) {
        m_play[deck] = lookUp(map, deckPath("Play", deck));
        m_externalControl[deck] = lookUp(map, deckPath("ExternalControl", deck));
        m_songLoaded[deck] = lookUp(map, deckPath("SongLoaded", deck));
    }
    watch(path());
}

ChangeTSAlgoFilter::~ChangeTSAlgoFilter()
{
    stopFiltering();
}

QObject* ChangeTSAlgoFilter::createMessageBox()
{
    return askUser(QT_TRANSLATE_NOOP("ZorletGUI",
                                     "A Deck is currently playing!  Changing the timestretch mode will stop the "
                                     "playback.  Do you want to proceed?"),
                   yesNoButtons());
}

int ChangeTSAlgoFilter::decide(int32_t stage, const State&)
{
    if (stage != FilterStage::Message)
        return Accept;
    // One loaded deck that plays or is under external control is enough, and the first one found
    // settles the answer. With only the third deck loaded and playing, the loop returns the policy
    // at index 2; a deck without a song is passed over whatever its other switches say. The new
    // mode itself is not looked at.
    for (int deck = 0; deck < 4; ++deck)
        if (isOn(m_songLoaded[deck].get()) && (isOn(m_play[deck].get()) || isOn(m_externalControl[deck].get())))
            return policy(m_warnPolicy.get());
    return Accept;
}
