/*
 * Raises an integer property by one for the guard's lifetime, looking its translator up again at
 * each end.
 */
#include "library/BusyCounterGuard.h"

#include "translators/IntegerTranslator.h"

BusyCounterGuard::BusyCounterGuard(vyr::ref_ptr<Property> counter)
{
    if (!counter)
        return;
    if (const vyr::ref_ptr<IntegerTranslator> translator = counter->translator<IntegerTranslator>()) {
        translator->inc(1);
        // Stored only after the increment, so the destructor lowers nothing it did not raise.
        m_counter = std::move(counter);
    }
}

BusyCounterGuard::~BusyCounterGuard()
{
    if (!m_counter)
        return;
    if (const vyr::ref_ptr<IntegerTranslator> translator = m_counter->translator<IntegerTranslator>())
        translator->dec(1);
}
