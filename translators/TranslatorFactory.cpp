/*
 * Maps type codes to functions that make translators and default values. Two tables of atomic
 * function pointers, indexed by type code, are filled by the constructor with the built-in types
 * and can be changed later; lookups read them without a lock. A code outside the tables or an
 * empty slot yields null or an unset State. Separately, clearTransientFields() resets the passing
 * controller details inside a value.
 */
#include "translators/TranslatorFactory.h"

#include "state/ByteIO.h"
#include "translators/BuiltinTranslators.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"

#include <QDebug>

TranslatorFactory::TranslatorFactory()
{
    // The slots must be null before the built-in types register, because null marks a type without
    // an entry. Relaxed order is enough while no other thread can reach the object.
    for (auto& c : m_creators)
        c.store(nullptr, std::memory_order_relaxed);
    for (auto& d : m_defaults)
        d.store(nullptr, std::memory_order_relaxed);
    registerBuiltinTranslators(*this);
}

TranslatorFactory::~TranslatorFactory() = default;

bool TranslatorFactory::registerTranslator(int32_t type, Creator creator)
{
    if (!inTable(type))
        return false;
    // The release pairs with the acquire in the lookups. A later registration replaces the earlier
    // one, and a null creator removes the type.
    m_creators[size_t(type)].store(creator, std::memory_order_release);
    return true;
}

bool TranslatorFactory::registerDefaultState(int32_t type, DefaultStateBuilder builder)
{
    if (!inTable(type))
        return false;
    m_defaults[size_t(type)].store(builder, std::memory_order_release);
    return true;
}

bool TranslatorFactory::hasTranslatorFor(int32_t type) const
{
    return inTable(type) && m_creators[size_t(type)].load(std::memory_order_acquire) != nullptr;
}

vyr::ref_ptr<ITranslator> TranslatorFactory::createTranslatorForType(Property* property, int32_t type)
{
    if (!property || !inTable(type))
        return nullptr;
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // registers in between.
    const Creator creator = m_creators[size_t(type)].load(std::memory_order_acquire);
    if (!creator)
        return nullptr;
    Translator* t = creator(property);
    return vyr::ref_ptr<ITranslator>(t);
}

State TranslatorFactory::createDefaultState(int32_t type) const
{
    if (!inTable(type))
        return State();
    const DefaultStateBuilder builder = m_defaults[size_t(type)].load(std::memory_order_acquire);
    return builder ? builder() : State();
}

// Edits the caller's value in place and returns the same reference; types not listed pass through
// untouched.
State& TranslatorFactory::clearTransientFields(State& value) const
{
    switch (value._type) {
    case StateType::NormalizedFloat:
    case StateType::TwoState:
    case StateType::HoldAction:
    case StateType::TriggerAction:
    case StateType::DeltaAction:
    case StateType::BiLinear:
        // Checked before the first write, so a short value is left whole instead of partly reset.
        if (value._size < ControllerHeader::Size || !value.data()) {
            qWarning() << "TranslatorFactory::clearTransientFields: value of type" << value._type << "has"
                       << value._size << "bytes, too short for its controller header; left as it is";
            break;
        }
        vyr::writeLE<int32_t>(value, ControllerHeader::LastChangeKind, 0);
        vyr::writeLE<int32_t>(value, ControllerHeader::LastSource, 0);
        // This flag rests at 1, unlike the other fields, which go back to 0.
        vyr::writeLE<uint8_t>(value, ControllerHeader::Caught, 1);
        vyr::writeLE<uint8_t>(value, ControllerHeader::ShowSoft, 0);
        break;
    case StateType::StringList:
        // Two int32 fields are reset here, hence the minimum of 8 bytes; the flags of the other
        // controller types are not touched.
        if (value._size < 8 || !value.data()) {
            qWarning() << "TranslatorFactory::clearTransientFields: string-list value has" << value._size
                       << "bytes, too short for its controller header; left as it is";
            break;
        }
        vyr::writeLE<int32_t>(value, ControllerHeader::LastChangeKind, 0);
        vyr::writeLE<int32_t>(value, ControllerHeader::LastSource, 0);
        break;
    default:
        break;
    }
    return value;
}
