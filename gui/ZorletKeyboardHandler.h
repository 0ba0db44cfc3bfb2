#pragma once
// Named keyboard-shortcut states: which keys go on to the focused widget
// while the computer keyboard otherwise plays the decks. States are
// instances of three definitions ("Default", "All", "Dialog"); the instances
// in force form a stack whose top configures the key filter. With none in
// force "Default" decides.
//
//   ZorletKeyboardHandler handler(map);
//   int id = handler.createState("Dialog");   // created, not yet in force
//   handler.raiseState(id);                   // Enter, Escape, Tab ... reach the dialog
//   handler.resetState(id);
//   handler.destroyState(id);
//
// It also mirrors the Caps Lock toggle into "/Engine/ControlStates/CapsLock"
// ("Unlocked", "Locked"). The main window owns the one handler; QML and the
// windows reach it through the script root (KeyboardState handles). Main
// thread only.

#include "gui/IndexPool.h"
#include "state/Property.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

class StateMap;

namespace Zorlet {
class KeyboardHandler;
}

class ZorletKeyboardHandler : public QObject
{
    Q_OBJECT

public:
    // Without a map the Caps Lock lock is only tracked by the filter.
    explicit ZorletKeyboardHandler(StateMap* map, QObject* parent = nullptr);
    ~ZorletKeyboardHandler() override;

    // A new instance of the named definition ("Default" for an unknown
    // name, with a warning), not in force; its id.
    int createState(const QString& name);
    void destroyState(int id);
    // Puts the instance on top of the stack (also when it is there already).
    void raiseState(int id);
    // Takes the instance out of force.
    void resetState(int id);

    Zorlet::KeyboardHandler* keyFilter() const { return m_keyFilter; }
    // The ids in force, bottom first.
    QVector<int> stack() const;
    // The name of the definition that configures the filter now.
    QString activeStateName() const;

private slots:
    void _capsLockTriggered();
    void _switchBlackList();

private:
    struct Definition
    {
        bool passAllKeys = false;
        QString name;
        QList<int> keys;
    };
    struct Instance
    {
        int id = 0;
        Definition definition;
    };

    bool validId(int id, const char* signature) const;
    static int indexOf(const QVector<Instance>& instances, int id);

    Zorlet::KeyboardHandler* m_keyFilter = nullptr;
    vyr::ref_ptr<Property> m_capsLock;
    Definition m_defaultDefinition;
    QHash<QString, Definition> m_definitions;
    IndexPool m_ids;
    QVector<Instance> m_created;
    QVector<Instance> m_stack;
};
