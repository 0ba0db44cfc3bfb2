/*
 * An instance's id sits in one of two lists: m_created while it is out of force, m_stack while it
 * is in force. raiseState and resetState move it between them, and the last entry of m_stack
 * decides what _switchBlackList writes into the key filter, so code that alters the stack has to
 * call that method afterwards. Caps Lock takes a separate path, from the filter's signal to the
 * property's translator, and does not touch the stack.
 */
#include "gui/ZorletKeyboardHandler.h"

#include "gui/KeyboardHandler.h"
#include "state/StateMap.h"
#include "translators/StringListTranslator.h"

#include <QDebug>

ZorletKeyboardHandler::ZorletKeyboardHandler(StateMap* map, QObject* parent) : QObject(parent)
{
    const QList<int> defaultKeys = {Qt::Key_Meta, Qt::Key_Print, Qt::Key_CapsLock};
    m_defaultDefinition = {false, QStringLiteral("Default"), defaultKeys};
    m_definitions.insert(m_defaultDefinition.name, m_defaultDefinition);
    // The key list can stay empty because passAllKeys makes _switchBlackList turn the filter's
    // capture off altogether.
    m_definitions.insert(QStringLiteral("All"), {true, QStringLiteral("All"), {}});
    m_definitions.insert(QStringLiteral("Dialog"),
                         {false, QStringLiteral("Dialog"),
                          defaultKeys + QList<int>{Qt::Key_Enter, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Backspace,
                                                   Qt::Key_Delete, Qt::Key_Tab}});

    m_keyFilter = new Zorlet::KeyboardHandler(this);
    connect(m_keyFilter, &Zorlet::KeyboardHandler::capsLockTriggered, this,
            &ZorletKeyboardHandler::_capsLockTriggered);
    m_keyFilter->setPassKeys(m_defaultDefinition.keys);

    if (map)
        m_capsLock = map->property("/Engine/ControlStates/CapsLock");
}

ZorletKeyboardHandler::~ZorletKeyboardHandler() = default;

int ZorletKeyboardHandler::indexOf(const QVector<Instance>& instances, int id)
{
    for (int i = 0; i < instances.size(); ++i)
        if (instances.at(i).id == id)
            return i;
    return -1;
}

bool ZorletKeyboardHandler::validId(int id, const char* signature) const
{
    if (!m_ids.isFree(id))
        return true;
    qWarning().noquote() << "GUI:" << signature << "Invalid keyboard state id:" << id;
    return false;
}

int ZorletKeyboardHandler::createState(const QString& name)
{
    if (!name.isEmpty() && !m_definitions.contains(name))
        qWarning().noquote() << "GUI: ZorletKeyboardHandler::createState(const QString&) No state named:" << name;
    const int id = m_ids.allocate();
    // The definition is copied into the instance, with "Default" standing in for a name that is
    // not found. An empty name takes the same fallback, but without the warning.
    m_created.append({id, m_definitions.value(name, m_defaultDefinition)});
    return id;
}

void ZorletKeyboardHandler::destroyState(int id)
{
    if (!validId(id, "ZorletKeyboardHandler::destroyState(int)"))
        return;
    const int created = indexOf(m_created, id);
    if (created >= 0) {
        m_created.remove(created);
    } else {
        const int inForce = indexOf(m_stack, id);
        if (inForce >= 0)
            m_stack.remove(inForce);
        // Only an instance taken from the stack can have been configuring the filter, so the
        // branch for m_created leaves the filter alone.
        _switchBlackList();
    }
    m_ids.release(id);
}

void ZorletKeyboardHandler::raiseState(int id)
{
    if (!validId(id, "ZorletKeyboardHandler::raiseState(int)"))
        return;
    Instance instance;
    const int created = indexOf(m_created, id);
    if (created >= 0) {
        instance = m_created.takeAt(created);
    } else {
        const int inForce = indexOf(m_stack, id);
        if (inForce < 0)
            return;
        instance = m_stack.takeAt(inForce);
    }
    // Taking the instance out before appending it keeps an id from being on the stack twice:
    // raising 1 in the stack 1, 2, 3 gives 2, 3, 1.
    m_stack.append(instance);
    _switchBlackList();
}

void ZorletKeyboardHandler::resetState(int id)
{
    if (!validId(id, "ZorletKeyboardHandler::resetState(int)"))
        return;
    const int inForce = indexOf(m_stack, id);
    if (inForce < 0)
        return;
    // The instance goes back to m_created, so it can be raised again. It may come from the middle:
    // resetting 4 in the stack 4, 7 leaves 7 in charge.
    m_created.append(m_stack.takeAt(inForce));
    _switchBlackList();
}

QVector<int> ZorletKeyboardHandler::stack() const
{
    QVector<int> ids;
    for (const Instance& instance : m_stack)
        ids.append(instance.id);
    return ids;
}

QString ZorletKeyboardHandler::activeStateName() const
{
    return m_stack.isEmpty() ? m_defaultDefinition.name : m_stack.last().definition.name;
}

void ZorletKeyboardHandler::_switchBlackList()
{
    const Definition& top = m_stack.isEmpty() ? m_defaultDefinition : m_stack.last().definition;
    m_keyFilter->setKeyCaptureEnabled(!top.passAllKeys);
    m_keyFilter->setPassKeys(top.keys);
}

void ZorletKeyboardHandler::_capsLockTriggered()
{
    if (!m_capsLock)
        return;
    vyr::ref_ptr<StringListTranslator> lock = m_capsLock->translator<StringListTranslator>();
    if (!lock)
        return;
    const bool on = m_keyFilter->capsLockOn();
    const int index = lock->index();
    // Index 0 counts as off and every other index as on. The translator is written only when it
    // disagrees with the filter.
    if (index == 0 && on)
        lock->setIndex(1);
    else if (index != 0 && !on)
        lock->setIndex(0);
}
