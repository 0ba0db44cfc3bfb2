#pragma once
// A confirmation in front of a risky change: the filter sits on one
// property and, for each change that reaches it, lets it through, refuses
// it, or holds it and asks the user through the skin's message box. When
// the answer is 1 it sends the held change again, and that one repeated
// change passes without a second question.
//
//   vyr::ref_ptr<ActionFilter> quit(new QuitFilter(map, root));
//   ...
//   quit->unregister();          // teardown: off the property, no call left running
//
// decide() runs on the thread that makes the change (a controller's worker
// or the main thread); the box is always made on the filter's thread (the
// main thread) through a queued invokeMessageBox(), never inside the change.
// The held change, the pass-through change and the subclasses' marks are
// guarded by a small lock that is never held across a call out.

#include "qml/ZorletScriptRoot.h"
#include "state/Property.h"
#include "state/State.h"
#include "state/refcounted.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <mutex>

class MessageBoxButton;
class StateMap;

class ActionFilter : public QObject, public Property::Filter
{
    Q_OBJECT

public:
    // What decide() answers.
    enum Decision { Refuse = 0, Accept = 1, Ask = 2 };

    ActionFilter(StateMap* map, ZorletScriptRoot* root, const QString& path, int deck);
    ~ActionFilter() override;

    bool filter(int32_t stage, const State& value) override;

    QString path() const { return m_path; }
    int deck() const { return m_deck; }
    // Takes the filter off its property and waits until no other thread is
    // inside it, so that the caller's reference is the last (main thread).
    void unregister();

public slots:
    // The box's answer: 1 sends the held change again.
    virtual void resendState(int result);
    void invokeMessageBox();

protected:
    // The question box, or null when none could be made.
    virtual QObject* createMessageBox() = 0;
    virtual int decide(int32_t stage, const State& value) = 0;

    // Looks the watched property up and puts the filter on it.
    void watch(const QString& path);
    vyr::ref_ptr<StateMap> stateMap() const { return m_map.lock(); }
    ZorletScriptRoot* scriptRoot() const { return m_root.data(); }
    bool canDisplayMessageBox() const;
    // The "Exclusive" box titled "Warning" with this (untranslated) message.
    QObject* askUser(const char* message, const QList<MessageBoxButton>& buttons);
    // Guards the changes and the subclasses' marks.
    std::mutex& marksMutex() const { return m_mutex; }

    static QList<MessageBoxButton> yesNoButtons();
    static QList<MessageBoxButton> closeButtons();
    // The two-state value of the property is on.
    static bool isOn(Property* property);
    // The text of a text property; empty for anything else.
    static QString text(Property* property);
    // The warn policy read as a decision: "Ask" asks, "Disable" refuses,
    // anything else accepts. No value yet counts as "Ask", its default.
    static int policy(Property* warnPolicy);

private:
    const vyr::weak_ref<StateMap> m_map;
    const int m_deck;
    mutable std::mutex m_mutex;
    int32_t m_passStage = 0;
    State m_pass;
    int32_t m_heldStage = 0;
    State m_held;
    const QPointer<ZorletScriptRoot> m_root;
    const QString m_path;
    vyr::ref_ptr<Property> m_watched;
};
