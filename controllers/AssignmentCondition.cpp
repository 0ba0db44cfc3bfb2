/*
 * Turns a condition's name and value into an observed property, its string-list translator and an
 * entry index, so that holds() merely compares two numbers. setName and setValue store their text
 * under the mutex, then call bind(), which repeats the whole lookup. A change of the state travels
 * through stateChanged to the owner until detach() cuts that link.
 */
#include "controllers/AssignmentCondition.h"

#include "controllers/Assignment.h"
#include "state/StateMap.h"
#include "translators/StringListTranslator.h"

AssignmentCondition::AssignmentCondition(StateMap* map, Assignment* owner) : m_map(map), m_owner(owner) {}

AssignmentCondition::~AssignmentCondition()
{
    detach();
}

void AssignmentCondition::detach()
{
    // Cleared first, so that a callback starting while stopObserving works finds no owner.
    m_owner.store(nullptr, std::memory_order_release);
    stopObserving();
}

void AssignmentCondition::setName(const QString& name)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = name;
    }
    bind();
}

void AssignmentCondition::setValue(const QString& value)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = value;
    }
    bind();
}

QString AssignmentCondition::name() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

QString AssignmentCondition::value() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_value;
}

void AssignmentCondition::bind()
{
    if (!m_map)
        return;
    const QString name = this->name();
    vyr::ref_ptr<Property> state =
        name.isEmpty() ? nullptr : m_map->property(QByteArray(StatesPath) + name.toUtf8());
    vyr::ref_ptr<Property> previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = m_stateProperty;
        m_stateProperty = state;
    }
    // Observed exactly once, and only the state of the current name.
    if (previous && previous != state)
        previous->removeObserver(this);
    if (state) {
        state->removeObserver(this);
        state->addObserver(this);
    }

    vyr::ref_ptr<StringListTranslator> translator =
        state ? state->translator<StringListTranslator>() : nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lookup ran unlocked, so another bind() may have put in a different property; storing
    // this translator would pair it with the wrong state.
    if (m_stateProperty != state)
        return; // bound again meanwhile; that binding resolves itself
    m_stateTranslator = translator;
    // Without a translator the index is -1, which holds() counts as met.
    m_valueIndex = translator ? translator->indexOf(m_value.toUtf8().constData()) : -1;
}

bool AssignmentCondition::holds() const
{
    vyr::ref_ptr<StringListTranslator> translator;
    int32_t wanted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stateTranslator || !m_stateProperty || m_name.isEmpty() || m_value.isEmpty() || m_valueIndex < 0)
            return true;
        // The local reference keeps the translator alive once the lock is released.
        translator = m_stateTranslator;
        wanted = m_valueIndex;
    }
    return translator->index() == wanted;
}

void AssignmentCondition::stateChanged(Property* property)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Drops a late call from a state this condition was bound to before.
        if (property != m_stateProperty.get())
            return;
    }
    if (Assignment* owner = m_owner.load(std::memory_order_acquire))
        owner->conditionChanged();
}
