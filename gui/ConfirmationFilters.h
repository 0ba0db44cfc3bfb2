#pragma once
// The main window's confirmations, one ActionFilter each:
//
//   SongLoadFilter        loading a track into a playing deck     (warn policy)
//   UnloadSongFilter      unloading a playing deck                (warn policy)
//   ResetQuickCuesFilter  erasing a track's quick cues            (needs a message box)
//   ResetTempoFilter      erasing a track's tempo anchors
//   QuitFilter            quitting, asked once per run            (needs a message box)
//   LanguageChangedFilter the restart notice of a new language    (needs a message box)
//   RefreshDevicesFilter  rescanning the controllers
//   ChangeTSAlgoFilter    changing the time-stretch mode while a deck plays (warn policy)
//
//   vyr::ref_ptr<ActionFilter> load(new SongLoadFilter(map, root, 0));   // deck 1
//
// The warn policy is "/Engine/Preferences/WarnDeckPlaying": "Ask" asks,
// "Disable" refuses silently, "Enable" lets the change through. Only the
// press of an action asks (the change to index 1), never its release.
// Thread safety as for ActionFilter.

#include "gui/ActionFilter.h"

class SongLoadFilter : public ActionFilter
{
    Q_OBJECT
public:
    SongLoadFilter(StateMap* map, ZorletScriptRoot* root, int deck);
    ~SongLoadFilter() override;

protected:
    QObject* createMessageBox() override;
    int decide(int32_t stage, const State& value) override;

private:
    vyr::ref_ptr<Property> m_doubleInstance, m_play, m_songLoaded, m_warnPolicy;
};

class UnloadSongFilter : public ActionFilter
{
    Q_OBJECT
public:
    UnloadSongFilter(StateMap* map, ZorletScriptRoot* root, int deck);
    ~UnloadSongFilter() override;

protected:
    QObject* createMessageBox() override;
    int decide(int32_t stage, const State& value) override;

private:
    vyr::ref_ptr<Property> m_play, m_songLoaded, m_warnPolicy;
};

class ResetQuickCuesFilter : public ActionFilter
{
    Q_OBJECT
public:
    ResetQuickCuesFilter(StateMap* map, ZorletScriptRoot* root, int deck);
    ~ResetQuickCuesFilter() override;

public slots:
    // A yes to a held message lets the value it becomes through once, while
    // the re-send runs.
    void resendState(int result) override;

protected:
    QObject* createMessageBox() override;
    int decide(int32_t stage, const State& value) override;

private:
    vyr::ref_ptr<Property> m_trackName;
    bool m_messageMark = false;
    bool m_confirmed = false;
};

class ResetTempoFilter : public ActionFilter
{
    Q_OBJECT
public:
    ResetTempoFilter(StateMap* map, ZorletScriptRoot* root, int deck);
    ~ResetTempoFilter() override;

protected:
    QObject* createMessageBox() override;
    int decide(int32_t stage, const State& value) override;

private:
    vyr::ref_ptr<Property> m_trackName, m_trackHasAnchors;
};

class QuitFilter : public ActionFilter
{
    Q_OBJECT
public:
    QuitFilter(StateMap* map, ZorletScriptRoot* root);
    ~QuitFilter() override;

public slots:
    // After one yes every later quit passes.
    void resendState(int result) override;

protected:
    QObject* createMessageBox() override;
    int decide(int32_t stage, const State& value) override;

private:
    bool m_confirmed = false;
};

class LanguageChangedFilter : public ActionFilter
{
    Q_OBJECT
public:
    LanguageChangedFilter(StateMap* map, ZorletScriptRoot* root);
    ~LanguageChangedFilter() override;

protected:
    QObject* createMessageBox() override;
    int decide(int32_t stage, const State& value) override;
};

class RefreshDevicesFilter : public ActionFilter
{
    Q_OBJECT
public:
    RefreshDevicesFilter(StateMap* map, ZorletScriptRoot* root);
    ~RefreshDevicesFilter() override;

public slots:
    // After a yes the next change message passes once.
    void resendState(int result) override;

protected:
    QObject* createMessageBox() override;
    int decide(int32_t stage, const State& value) override;

private:
    bool m_confirmed = false;
};

class ChangeTSAlgoFilter : public ActionFilter
{
    Q_OBJECT
public:
    ChangeTSAlgoFilter(StateMap* map, ZorletScriptRoot* root);
    ~ChangeTSAlgoFilter() override;

protected:
    QObject* createMessageBox() override;
    int decide(int32_t stage, const State& value) override;

private:
    vyr::ref_ptr<Property> m_play[4], m_externalControl[4], m_songLoaded[4], m_warnPolicy;
};
