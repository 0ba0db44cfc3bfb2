/*
 * Reads and edits assignment values: a block of m_ownBlockSize bytes belonging to a subclass, then
 * a common block of condition texts and flags, then the path. Getters decode the property's
 * current state on each call, while setters only send messages; the translate methods turn a
 * current value and a message into a new value. The menu methods look condition names up in lists
 * held by the same state map. If the path leads to a property that is still unset, a shared
 * watcher waits for it and then emits the change signals once, so that readers ask again.
 */
#include "translators/AssignmentTranslator.h"

#include "state/ByteIO.h"
#include "state/StateMap.h"
#include "translators/ChildListTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/Utf8Text.h"

#include <QByteArray>
#include <QDebug>
#include <QHash>

#include <algorithm>
#include <cstring>

namespace {

using namespace AssignmentLayout;

const QString ControlStatesPath = QStringLiteral("/Engine/ControlStates/");

bool validCondition(int condition)
{
    return condition >= 0 && condition < Conditions;
}

// The text of a fixed field or of the path: bytes up to the first NUL, never
// past the given end.
QString textAt(const State& value, int64_t offset, int64_t maxBytes)
{
    // An offset at or past the end reads as empty. Otherwise the field is cut to what the value
    // holds: with 130 bytes, offset 120 and a limit of 25, at most 10 bytes are searched. Without
    // a NUL all of them are text.
    if (offset < 0 || offset >= value._size || !value.data())
        return QString();
    const int64_t available = std::min<int64_t>(maxBytes, value._size - offset);
    const char* begin = value.data() + offset;
    const void* nul = std::memchr(begin, 0, size_t(available));
    const int64_t length = nul ? static_cast<const char*>(nul) - begin : available;
    return QString::fromUtf8(begin, int(length));
}

} // namespace

State makeAssignmentState(int32_t ownBlockSize)
{
    if (ownBlockSize < 0)
        ownBlockSize = 0;
    // The type is the plain Assignment code whatever the block size, so a translator made for
    // another value type refuses this value until its type is changed.
    return State::allocate(StateType::Assignment, ownBlockSize + MinSize);
}

State makeIntState(int32_t messageCode, int32_t value)
{
    return vyr::makeValueState(messageCode, value);
}

State makeByteState(int32_t messageCode, uint8_t value)
{
    return vyr::makeValueState(messageCode, value);
}

State makeFloatState(int32_t messageCode, float value)
{
    return vyr::makeValueState(messageCode, value);
}

// ---------------------------------------------------------------------------
// AssignmentTranslatorHelper

AssignmentTranslatorHelper::~AssignmentTranslatorHelper()
{
    stopObserving();
}

void AssignmentTranslatorHelper::rebind(AssignmentTranslator* translator, Property* target)
{
    // Holds the previous target beyond the locked section, so it is still alive when the observer
    // is removed from it.
    vyr::ref_ptr<Property> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_translator = translator;
        old = m_target.lock();
        // Already waiting for this very property: repeated lookups of an unset target register
        // only once. The translator reference has been renewed by then.
        if (m_waiting.load(std::memory_order_acquire) && old.get() == target)
            return;
        // Target and flag must both be set before addObserver, as translatorChanged tests them and
        // would drop a notification that arrives during registration.
        m_target = target;
        m_waiting.store(true, std::memory_order_release);
    }
    if (old && old.get() != target)
        old->removeObserver(this);
    if (target)
        target->addObserver(this); // may call translatorChanged at once
}

// Ends the observation after a wait is over. The callback only clears the flag and stays
// registered; the removal happens here, on the next targetProperty call that finds its target set.
void AssignmentTranslatorHelper::stopUnlessWaiting()
{
    if (m_waiting.load(std::memory_order_acquire))
        return;
    vyr::ref_ptr<Property> target;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        target = m_target.lock();
    }
    if (target)
        target->removeObserver(this);
}

void AssignmentTranslatorHelper::translatorChanged(Property* property, Translator*)
{
    // Keep this watcher alive while the editor refreshes: the refresh may
    // drop the last reference to the assignment's translator, which holds us.
    vyr::ref_ptr<AssignmentTranslatorHelper> self = vyr::weak_ref<AssignmentTranslatorHelper>(this).lock();
    // A null self means the watcher is already being destroyed. An unset property has nothing to
    // show yet, so the flag stays up and the wait goes on.
    if (!self || !property || property->type() == State::Unset)
        return;
    vyr::ref_ptr<AssignmentTranslator> translator;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_target.get() != property)
            return; // an old target we are leaving
        translator = m_translator.lock();
    }
    // The exchange lets just one caller through when notifications overlap, so each wait ends in
    // one refresh at most.
    if (!m_waiting.exchange(false, std::memory_order_acq_rel))
        return;
    // Emitted with the mutex released: a slot may call targetProperty, which can come back to
    // rebind and lock the same mutex.
    if (translator)
        translator->emitAllChanged();
}

// ---------------------------------------------------------------------------
// AssignmentTranslator

AssignmentTranslator::AssignmentTranslator(Property* property, int32_t ownBlockSize, int32_t valueType)
    : Translator(property), m_ownBlockSize(ownBlockSize < 0 ? 0 : ownBlockSize), m_valueType(valueType)
{
}

AssignmentTranslator::~AssignmentTranslator()
{
    // Declared outside the locked scope, so the watcher's destructor, which takes it off its
    // target, runs after m_watcherMutex is free.
    vyr::ref_ptr<AssignmentTranslatorHelper> watcher;
    {
        std::lock_guard<std::mutex> lock(m_watcherMutex);
        watcher = std::move(m_watcher);
    }
    // watcher, probably its last reference, goes here and leaves its target
}

bool AssignmentTranslator::isReadable(const State& value) const
{
    // An unset value is refused silently, being the normal state before a value arrives; any other
    // foreign type is logged.
    if (value._type != m_valueType) {
        if (value._type != State::Unset)
            checkState(value, m_valueType); // logs the mismatch
        return false;
    }
    // This check lets the other methods use the fixed offsets of both blocks without testing the
    // size each time.
    if (!value.data() || value._size < m_ownBlockSize + MinSize) {
        qWarning() << "AssignmentTranslator: value of type" << value._type << "has" << value._size
                   << "bytes, shorter than its blocks (" << m_ownBlockSize + MinSize << "); refused";
        return false;
    }
    return true;
}

bool AssignmentTranslator::readableState(State& value) const
{
    // Takes one copy of the state, so the check and the later read concern the same value even if
    // the property changes between them.
    value = propertyState();
    return isReadable(value);
}

// Returns the current value itself when a message is foreign or refused, and newly allocated data
// otherwise. translateWithOwnBlock relies on that difference to see whether anything was done.
State AssignmentTranslator::translateMessage(State current, const State& message)
{
    using namespace AssignmentMessage;
    const int32_t code = message._type;
    if (code < ResetFlags || code > SetControlStateListIndex)
        return current;
    if (!isReadable(current))
        return current;
    const int64_t block = m_ownBlockSize;

    // Handled apart because the path's length decides the value's size. The message brings its own
    // zero byte: "/a/b" is 5 bytes, so the result has block + Path + 5, and an empty path is a
    // single zero byte.
    if (code == SetPath) {
        if (message._size < 1 || !message.data()) {
            qWarning() << "AssignmentTranslator: path message without bytes refused";
            return current;
        }
        // The own block is left zero: a subclass copies its own into the result.
        State result = State::allocate(StateType::Assignment, int32_t(block + Path + message._size));
        std::memcpy(result.mutableData() + block, current.data() + block, size_t(Path));
        std::memcpy(result.mutableData() + block + Path, message.data(), size_t(message._size));
        return result;
    }

    // Stays 0 for ResetFlags, which carries no data. Longer messages than needed are accepted and
    // their extra bytes ignored.
    int64_t needed = 0;
    if (code >= SetCondName1 && code < SetAutoDeckSwitch)
        needed = TextBytes;
    else if (code == SetAutoDeckSwitch || code == SetControlStateListIndex)
        needed = 4;
    else if (code == SetOrCondition || code == SetExpressionFlag)
        needed = 1;
    if (message._size < needed || (needed > 0 && !message.data())) {
        qWarning() << "AssignmentTranslator: message" << code << "has" << message._size << "bytes, needs"
                   << needed << "; refused";
        return current;
    }

    // Edits a copy, so other holders of the current value do not see it change.
    State result = current.deepCopy();
    char* bytes = result.mutableData();
    switch (code) {
    // Clears the four settings only; condition names, condition states and the path are kept.
    case ResetFlags:
        vyr::writeLE<uint8_t>(result, block + OrCondition, 0);
        vyr::writeLE<int32_t>(result, block + AutoDeckSwitch, 0);
        vyr::writeLE<uint8_t>(result, block + ExpressionFlag, 0);
        vyr::writeLE<int32_t>(result, block + ControlStateListIndex, 0);
        break;
    case SetAutoDeckSwitch:
    case SetControlStateListIndex: {
        int32_t v = 0;
        vyr::readLE(message, 0, v);
        vyr::writeLE<int32_t>(result, block + (code == SetAutoDeckSwitch ? AutoDeckSwitch : ControlStateListIndex), v);
        break;
    }
    case SetOrCondition:
    case SetExpressionFlag:
        // The byte is stored as sent; the readers take any nonzero value as on.
        vyr::writeLE<uint8_t>(result, block + (code == SetOrCondition ? OrCondition : ExpressionFlag),
                              uint8_t(message.data()[0]));
        break;
    default: // 1040 to 1047: the names and states share one 25-byte stride
        // Code 1045, for example, is entry 5 and lands 125 bytes into the common block. This needs
        // the codes and the text fields to stay in the same order.
        std::memcpy(bytes + block + int64_t(TextBytes) * (code - SetCondName1), message.data(), size_t(TextBytes));
        break;
    }
    return result;
}

// Extends translateMessage for subclasses with a table of own fields. A message is tried as an own
// field first, then as a common one, and the reset message additionally restores own defaults.
State AssignmentTranslator::translateWithOwnBlock(const State& current, const State& message,
                                                  const OwnField* fields, int fieldCount,
                                                  int32_t resetMessage, const State& defaults,
                                                  int32_t resetBytes)
{
    if (!isReadable(current))
        return current;
    for (int i = 0; i < fieldCount; ++i) {
        const OwnField& f = fields[i];
        if (f.message != message._type)
            continue;
        // A message that matches but is too short ends the search; it is not passed on to the
        // common block.
        if (message._size < f.width || !message.data()) {
            qWarning() << "AssignmentTranslator: message" << message._type << "has" << message._size
                       << "bytes, needs" << f.width << "; refused";
            return current;
        }
        State result = current.deepCopy();
        // The offset counts from the start of the value, where the own block lies, so each table
        // entry must keep offset plus width inside that block.
        std::memcpy(result.mutableData() + f.offset, message.data(), size_t(f.width));
        return result;
    }

    // Runs for the reset message too: if that is ResetFlags, the common settings are cleared here
    // before the own defaults are copied in below.
    State result = AssignmentTranslator::translateMessage(current, message);
    if (message._type == resetMessage) {
        // Copied again because the result may still be the current value itself, which must not be
        // written to.
        result = result.deepCopy();
        result._type = m_valueType;
        // The smallest of the three, so the copy neither reads past the defaults nor runs into the
        // common block: 12, 16 and 8 give 8. Own bytes beyond that keep their values.
        const int32_t n = std::min({resetBytes, m_ownBlockSize, defaults._size});
        if (n > 0 && defaults.data())
            std::memcpy(result.mutableData(), defaults.data(), size_t(n));
        return result;
    }
    if (result.data() == current.data())
        return current; // not a message of the common block, or refused there
    if (result._size < m_ownBlockSize)
        return current;
    // A path message returns with a zeroed own block and the plain Assignment type, so both are
    // put back; for the other messages this rewrites the same bytes.
    std::memcpy(result.mutableData(), current.data(), size_t(m_ownBlockSize));
    result._type = m_valueType;
    return result;
}

// The offset counts from the start of the value and all four bytes must fit the own block: with 8
// bytes, offset 4 is read and offset 5 gives the fallback.
int32_t AssignmentTranslator::ownInt(int32_t offset, int32_t fallback) const
{
    State s;
    int32_t v = fallback;
    if (readableState(s) && offset + 4 <= m_ownBlockSize)
        vyr::readLE(s, offset, v);
    return v;
}

float AssignmentTranslator::ownFloat(int32_t offset, float fallback) const
{
    State s;
    float v = fallback;
    if (readableState(s) && offset + 4 <= m_ownBlockSize)
        vyr::readLE(s, offset, v);
    return v;
}

bool AssignmentTranslator::ownFlag(int32_t offset, bool fallback) const
{
    State s;
    uint8_t v = fallback ? 1 : 0;
    if (readableState(s) && offset + 1 <= m_ownBlockSize)
        vyr::readLE(s, offset, v);
    return v != 0;
}

// Leaves condMenusChanged out: that signal comes from setCondName and emitAllChanged, so a plain
// value change does not rebuild the menus.
void AssignmentTranslator::onStateChanged()
{
    emit pathChanged();
    emit changed();
    Translator::onStateChanged();
}

void AssignmentTranslator::emitAllChanged()
{
    emit pathChanged();
    emit changed();
    emit condMenusChanged();
}

// --- readers ---------------------------------------------------------------

QString AssignmentTranslator::blockText(int32_t offset) const
{
    State s;
    if (!readableState(s))
        return QString();
    return textAt(s, int64_t(m_ownBlockSize) + offset, TextBytes);
}

QString AssignmentTranslator::path() const
{
    State s;
    if (!readableState(s))
        return QString();
    // The limit is all that remains of the value, since the path is its last part and has no fixed
    // width.
    const int64_t start = int64_t(m_ownBlockSize) + Path;
    return textAt(s, start, s._size - start);
}

QString AssignmentTranslator::condName(int condition) const
{
    return validCondition(condition) ? blockText(CondNames + TextBytes * condition) : QString();
}

QString AssignmentTranslator::condState(int condition) const
{
    return validCondition(condition) ? blockText(CondStates + TextBytes * condition) : QString();
}

template <class T>
T AssignmentTranslator::sharedField(int32_t offset) const
{
    State s;
    // Remains 0 for an unreadable value, so callers cannot tell that case from a stored zero.
    T v = 0;
    if (readableState(s))
        vyr::readLE(s, m_ownBlockSize + offset, v);
    return v;
}

bool AssignmentTranslator::orCondition() const
{
    return sharedField<uint8_t>(OrCondition) != 0;
}

int AssignmentTranslator::autoDeckSwitch() const
{
    return sharedField<int32_t>(AutoDeckSwitch);
}

bool AssignmentTranslator::expressionFlag() const
{
    return sharedField<uint8_t>(ExpressionFlag) != 0;
}

int AssignmentTranslator::controlStateListIndex() const
{
    return sharedField<int32_t>(ControlStateListIndex);
}

uint AssignmentTranslator::conditionHash() const
{
    State s;
    if (!readableState(s))
        return qHash(QByteArray());
    // Hashes raw bytes, including those after each NUL. Equal texts still match when set through
    // sendText, which zeroes the rest of its field.
    return qHash(QByteArray(s.data() + m_ownBlockSize, ConditionBytes));
}

// --- senders ---------------------------------------------------------------

void AssignmentTranslator::sendText(int32_t message, const QString& text)
{
    // Cut to fit the fixed field, while the message keeps the full TextBytes size that
    // translateMessage demands even for short text.
    const QByteArray utf8 = vyr::utf8Truncated(text.toUtf8(), MaxTextBytes);
    State m = State::allocate(message, TextBytes); // zeroed, so the 25th byte stays NUL
    std::memcpy(m.mutableData(), utf8.constData(), size_t(utf8.size()));
    sendMessage(m);
}

void AssignmentTranslator::setPath(const QString& path)
{
    const QByteArray utf8 = path.toUtf8();
    // One byte more than the text, for the terminator; unlike the condition texts, the path is not
    // shortened.
    State m = State::allocate(AssignmentMessage::SetPath, utf8.size() + 1);
    std::memcpy(m.mutableData(), utf8.constData(), size_t(utf8.size()));
    sendMessage(m);
}

void AssignmentTranslator::setCondName(int condition, const QString& name)
{
    if (!validCondition(condition))
        return;
    // Conditions count from 0, so condition 2 uses the code two above SetCondName1.
    sendText(AssignmentMessage::SetCondName1 + condition, name);
    emit condMenusChanged();
}

void AssignmentTranslator::setCondState(int condition, const QString& state)
{
    if (validCondition(condition))
        sendText(AssignmentMessage::SetCondState1 + condition, state);
}

void AssignmentTranslator::setOrCondition(bool on)
{
    sendFlag(AssignmentMessage::SetOrCondition, on);
}

void AssignmentTranslator::setAutoDeckSwitch(int mode)
{
    sendInt(AssignmentMessage::SetAutoDeckSwitch, mode);
}

void AssignmentTranslator::setExpressionFlag(bool on)
{
    sendFlag(AssignmentMessage::SetExpressionFlag, on);
}

void AssignmentTranslator::sendIntMessage(int32_t value)
{
    sendInt(AssignmentMessage::SetControlStateListIndex, value);
}

// --- condition menus -------------------------------------------------------

bool AssignmentTranslator::offeredControlStates(QStringList& names) const
{
    // Fills in the names of the list chosen by the stored index. False means an unknown index or
    // no map; a list without its translator still gives true with no names.
    names.clear();
    const char* listPath = nullptr;
    switch (controlStateListIndex()) {
    case 0:
        listPath = "/Engine/ControlStates/children";
        break;
    case 1:
        listPath = "/Engine/ControlStatesForFaders/children";
        break;
    default:
        return false;
    }
    vyr::ref_ptr<Property> self = property();
    vyr::ref_ptr<StateMap> map = self ? self->map() : nullptr;
    if (!map)
        return false;
    if (vyr::ref_ptr<ChildListTranslator> list = map->property(listPath)->translator<ChildListTranslator>())
        names = list->toStringList();
    return true;
}

bool AssignmentTranslator::controlStateEntries(const QString& name, QStringList& entries) const
{
    entries.clear();
    vyr::ref_ptr<Property> self = property();
    vyr::ref_ptr<StateMap> map = self ? self->map() : nullptr;
    if (!map)
        return false;
    // Entries are looked up under the same base path whichever of the two name lists is in use.
    vyr::ref_ptr<StringListTranslator> list =
        map->property(ControlStatesPath + name)->translator<StringListTranslator>();
    if (!list)
        return false;
    entries = list->entries();
    return true;
}

int AssignmentTranslator::conditionIndex(int condition) const
{
    QStringList names;
    if (!validCondition(condition) || !offeredControlStates(names))
        return -1;
    const QString name = condName(condition);
    // -1 stands for no name as well as for a name missing from the offered list.
    return name.isEmpty() ? -1 : names.indexOf(name);
}

void AssignmentTranslator::setConditionIndex(int condition, int position)
{
    QStringList names;
    if (!validCondition(condition) || !offeredControlStates(names))
        return;
    // A position past the offered list names no control state: ignored.
    if (position >= names.size())
        return;
    // Read before the new name is sent, since sending may change the state that condName reads.
    const QString oldName = condName(condition);
    // A negative position clears the condition's name.
    const QString newName = position < 0 ? QString() : names.at(position);
    setCondName(condition, newName);
    // Choosing the same name again keeps its state. A new name takes its first entry, because the
    // old state text belonged to another control state.
    if (newName == oldName)
        return;
    QStringList entries;
    if (controlStateEntries(newName, entries) && !entries.isEmpty())
        setCondState(condition, entries.first());
}

int AssignmentTranslator::condStateIndex(int condition) const
{
    QStringList entries;
    if (!validCondition(condition) || !controlStateEntries(condName(condition), entries))
        return 0;
    const int i = entries.indexOf(condState(condition));
    // A state that is not among the entries is shown as the first one.
    return i < 0 ? 0 : i;
}

void AssignmentTranslator::setCondStateIndex(int condition, int position)
{
    QStringList entries;
    if (!validCondition(condition) || !controlStateEntries(condName(condition), entries))
        return;
    if (position >= 0 && position < entries.size())
        setCondState(condition, entries.at(position));
}

QStringList AssignmentTranslator::entriesCondState(int condition) const
{
    QStringList entries;
    // The "--" is only a placeholder: setCondStateIndex checks against the real entries, so
    // selecting it sends nothing.
    if (!validCondition(condition) || !controlStateEntries(condName(condition), entries) || entries.isEmpty())
        return QStringList{QStringLiteral("--")};
    return entries;
}

QStringList AssignmentTranslator::entriesDeckSwitch() const
{
    static const QStringList list{QStringLiteral("Off"), QStringLiteral("Left"), QStringLiteral("Right")};
    return list;
}

bool AssignmentTranslator::isDeckPath(const QString& path)
{
    // The search starts at index 1, so "/Engine/Deck2/Play" matches at 7, while a path with
    // "/Deck" only at its very start does not.
    return path.indexOf(QLatin1String("/Deck"), 1) >= 1 && !path.contains(QLatin1String("DeckSwitch"));
}

bool AssignmentTranslator::showDeckSwitch() const
{
    return isDeckPath(path());
}

// --- target ----------------------------------------------------------------

vyr::ref_ptr<Property> AssignmentTranslator::targetProperty() const
{
    // Looks the target up anew on each call and, as a side effect, starts or ends the watch on it,
    // although the method is const.
    const QString target = path();
    if (target.isEmpty())
        return nullptr;
    vyr::ref_ptr<Property> self = property();
    vyr::ref_ptr<StateMap> map = self ? self->map() : nullptr;
    if (!map)
        return nullptr;
    vyr::ref_ptr<Property> p = map->property(target);

    vyr::ref_ptr<AssignmentTranslatorHelper> watcher;
    if (p->type() == State::Unset) {
        {
            std::lock_guard<std::mutex> lock(m_watcherMutex);
            // Created on the first unset target and then reused, so a translator has at most one
            // watcher, guarded by this mutex.
            if (!m_watcher)
                m_watcher = new AssignmentTranslatorHelper;
            watcher = m_watcher;
        }
        watcher->rebind(const_cast<AssignmentTranslator*>(this), p); // outside the lock: registering may refresh the editor at once
    } else {
        {
            std::lock_guard<std::mutex> lock(m_watcherMutex);
            // Only the reference is taken under the lock; leaving the target is done after it, as
            // with the registration above.
            watcher = m_watcher;
        }
        if (watcher)
            watcher->stopUnlessWaiting();
    }
    return p;
}

TargetController AssignmentTranslator::targetController() const
{
    vyr::ref_ptr<Property> p = targetProperty();
    // Without a path or a map there is no property, and the caller gets a default
    // TargetController.
    return p ? TargetController::of(p->translator().get()) : TargetController();
}
