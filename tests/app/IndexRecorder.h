/*
 * Observes one property for its own lifetime, appending the string-list translator's index at each
 * state change.
 */
#pragma once
// Notes every index a string-list property takes, in order.

#include "state/Property.h"
#include "translators/StringListTranslator.h"

#include <utility>
#include <vector>

class IndexRecorder : public Property::Observer
{
public:
    // Observing reports the current index at once, so clear indexes afterwards to keep only later
    // changes.
    explicit IndexRecorder(vyr::ref_ptr<Property> p) : m_property(std::move(p)) { m_property->addObserver(this); }
    ~IndexRecorder() override { stopObserving(); }
    void stateChanged(Property* p) override
    {
        if (vyr::ref_ptr<StringListTranslator> t = p->translator<StringListTranslator>())
            indexes.push_back(t->index());
    }
    std::vector<int> indexes;

private:
    vyr::ref_ptr<Property> m_property;
};
