/*
 * Holds a change back by refusing it, and makes it again once the user agrees. filter() stores the
 * refused change and queues the box; the box's answer reaches resendState(), which arms a one-time
 * pass and repeats the change through the state map, so that it comes back into filter() and gets
 * past without reaching decide(). There is one slot for the held change, so a later question
 * replaces an earlier one. The static helpers at the end read properties for the subclasses and
 * give missing ones a fixed meaning.
 */
#include "gui/ActionFilter.h"

#include "qml/MessageBoxButton.h"
#include "qml/ZorletScriptRoot.h"
#include "state/StateMap.h"
#include "state/StateTypes.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QKeySequence>

#include <thread>

// Does not put the filter on its property: decide() is pure virtual here, so a subclass calls
// watch() at the end of its own constructor. The map is held weakly and may go first.
ActionFilter::ActionFilter(StateMap* map, ZorletScriptRoot* root, const QString& path, int deck)
    : m_map(map), m_deck(deck), m_root(root), m_path(path)
{
}

ActionFilter::~ActionFilter()
{
    // Off the property before the members that decide() reads go.
    stopFiltering();
}

void ActionFilter::watch(const QString& path)
{
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map)
        return;
    m_watched = map->property(path.toUtf8().constData());
    m_watched->addFilter(this);
}

void ActionFilter::unregister()
{
    // The caller must hold the one lasting reference; with a second one kept elsewhere the loop
    // below would not end.
    stopFiltering();
    // A change on another thread that began before holds a reference for its
    // call; it ends without waiting for this thread.
    while (refCount() > 1)
        std::this_thread::yield();
}

bool ActionFilter::filter(int32_t stage, const State& value)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stage and value must both match, and the match spends the pass. The same action arriving
        // at another stage still goes to decide().
        if (stage == m_passStage && value == m_pass) {
            m_passStage = -1;
            m_pass = State();
            return true;
        }
    }
    const int decision = decide(stage, value);
    if (decision == Ask) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_heldStage = stage;
            m_held = value.deepCopy();
        }
        // The box is built on the main thread after this change has ended.
        QMetaObject::invokeMethod(this, "invokeMessageBox", Qt::QueuedConnection);
        return false;
    }
    return decision != Refuse;
}

void ActionFilter::invokeMessageBox()
{
    QObject* box = createMessageBox();
    if (!box) {
        qWarning().noquote() << "GUI: ActionFilter::invokeMessageBox(): no message box could be made; the change of"
                             << m_path << "stays refused";
        return;
    }
    connect(box, SIGNAL(finished(int)), this, SLOT(resendState(int)));
}

void ActionFilter::resendState(int result)
{
    vyr::ref_ptr<StateMap> map = stateMap();
    if (result != 1 || !map)
        return;
    int32_t stage = 0;
    State held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The pass is armed before the change is sent, and the lock is released in between:
        // modify() and set() lead back into filter() on this thread, and a std::mutex cannot be
        // locked twice.
        m_passStage = m_heldStage;
        m_pass = m_held;
        stage = m_heldStage;
        held = m_held;
    }
    const QByteArray path = m_path.toUtf8();
    if (stage == FilterStage::Message)
        map->modify(path.constData(), held);
    else if (stage == FilterStage::Set)
        map->set(path.constData(), held);
}

bool ActionFilter::canDisplayMessageBox() const
{
    ZorletScriptRoot* root = scriptRoot();
    return root && root->canDisplayMessageBox();
}

QObject* ActionFilter::askUser(const char* message, const QList<MessageBoxButton>& buttons)
{
    ZorletScriptRoot* root = scriptRoot();
    if (!root)
        return nullptr;
    // The context must be the one the subclasses give to QT_TRANSLATE_NOOP, or the message finds
    // no translation.
    return root->createMessageBox(QStringLiteral("Exclusive"), QCoreApplication::translate("ZorletGUI", "Warning"),
                                  QCoreApplication::translate("ZorletGUI", message), buttons);
}

namespace {

// A key name of the message boxes, in the user's language (the first letter
// of a button's word follows the word).
struct KeyText
{
    const char* key;
    const char* comment;
};

QKeySequence translatedKey(KeyText text)
{
    return QKeySequence(QCoreApplication::translate("ZorletGUI", text.key, text.comment));
}

// QT_TRANSLATE_NOOP3 gives the pair of text and comment that fills KeyText in that order. Qt tells
// the keypad's Enter from the main Return key, so accepting needs both.
const KeyText yesKey = QT_TRANSLATE_NOOP3("ZorletGUI", "Y", "This key is to accept the message box");
const KeyText enterKey = QT_TRANSLATE_NOOP3("ZorletGUI", "ENTER", "This key is to accept the message box");
const KeyText returnKey = QT_TRANSLATE_NOOP3("ZorletGUI", "RETURN", "This key is to accept the message box");
const KeyText noKey = QT_TRANSLATE_NOOP3("ZorletGUI", "N", "This key is to reject the message box");
const KeyText escapeKey = QT_TRANSLATE_NOOP3("ZorletGUI", "ESC", "This key is to reject the message box");
const KeyText closeKey = QT_TRANSLATE_NOOP3("ZorletGUI", "C", "This key is to close the message box");

} // namespace

QList<MessageBoxButton> ActionFilter::yesNoButtons()
{
    return {MessageBoxButton(QCoreApplication::translate("ZorletGUI", "Yes"),
                             {translatedKey(yesKey), translatedKey(enterKey), translatedKey(returnKey)}, 1),
            MessageBoxButton(QCoreApplication::translate("ZorletGUI", "No"),
                             {translatedKey(noKey), translatedKey(escapeKey)}, 0)};
}

QList<MessageBoxButton> ActionFilter::closeButtons()
{
    // The only button answers 1, so closing a notice sends the held change on.
    return {MessageBoxButton(QCoreApplication::translate("ZorletGUI", "Close"),
                             {translatedKey(closeKey), translatedKey(enterKey), translatedKey(returnKey)}, 1)};
}

bool ActionFilter::isOn(Property* property)
{
    // A missing property, or one without a two-state translator, counts as off.
    vyr::ref_ptr<TwoStateTranslator> translator = property ? property->translator<TwoStateTranslator>() : nullptr;
    return translator && translator->isOn();
}

QString ActionFilter::text(Property* property)
{
    if (!property || property->type() != StateType::String)
        return QString();
    return stringFromState(property->state());
}

int ActionFilter::policy(Property* warnPolicy)
{
    vyr::ref_ptr<StringListTranslator> list = warnPolicy ? warnPolicy->translator<StringListTranslator>() : nullptr;
    // Without a list the index is 0 and the answer is Ask; index 1, or anything else but 0 and 2,
    // accepts.
    const int index = list ? list->index() : 0;
    return index == 0 ? Ask : index == 2 ? Refuse : Accept;
}
