#pragma once
// Reading and writing the switches and texts of control nodes through their
// translators. A property without a translator (a leaf its owner has not
// created yet) reads as off or empty and takes no write. Any thread.

#include "state/Property.h"
#include "state/StateNode.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QString>

namespace controlvalue {

// Property flags of the control nodes' tables: observed, listed, forced.
constexpr int O = StateNode::Observe;
constexpr int L = StateNode::List;
constexpr int F = StateNode::Force;

// A two-state switch "Off" / "On", off.
inline State offOn()
{
    return makeTwoStateState(0, 0, "Off", "On");
}

inline bool isOn(const vyr::ref_ptr<Property>& p)
{
    vyr::ref_ptr<TwoStateTranslator> t = p ? p->translator<TwoStateTranslator>() : nullptr;
    return t && t->isOn();
}

inline void setOn(const vyr::ref_ptr<Property>& p, bool on)
{
    if (vyr::ref_ptr<TwoStateTranslator> t = p ? p->translator<TwoStateTranslator>() : nullptr)
        t->setOn(on);
}

inline QString textOf(const vyr::ref_ptr<Property>& p)
{
    vyr::ref_ptr<StringTranslator> t = p ? p->translator<StringTranslator>() : nullptr;
    return t ? t->string() : QString();
}

// The property's text as its translator shows it (a list's selected entry,
// a switch's state name); empty without a translator.
inline QString displayTextOf(const vyr::ref_ptr<Property>& p)
{
    vyr::ref_ptr<Translator> t = p ? p->translator() : nullptr;
    return t ? t->string() : QString();
}

// Stores and notifies only when the text differs.
inline void setText(const vyr::ref_ptr<Property>& p, const QString& text)
{
    if (vyr::ref_ptr<StringTranslator> t = p ? p->translator<StringTranslator>() : nullptr)
        t->setString(text);
}

// The controllable side of a property (null without one); keep the
// translator referenced while using it.
struct Controllable
{
    explicit Controllable(const vyr::ref_ptr<Property>& p) : translator(p ? p->translator() : nullptr) {}
    ExternalControllerTranslator* operator->() const { return ExternalControllerTranslator::of(translator.get()); }
    explicit operator bool() const { return ExternalControllerTranslator::of(translator.get()) != nullptr; }
    vyr::ref_ptr<Translator> translator;
};

// Normalized value (0..1), 0 without a translator.
inline float valueOf(const vyr::ref_ptr<Property>& p)
{
    Controllable c(p);
    return c ? c->value() : 0.0f;
}

// Value in display units, 0 without a translator.
inline float unitsOf(const vyr::ref_ptr<Property>& p)
{
    Controllable c(p);
    return c ? c->unnormalized() : 0.0f;
}

inline void setValue(const vyr::ref_ptr<Property>& p, float normalized)
{
    Controllable c(p);
    if (c)
        c->setValue(normalized, 0, 0);
}

inline void setUnits(const vyr::ref_ptr<Property>& p, float units)
{
    if (vyr::ref_ptr<NormalizedFloatTranslator> t = p ? p->translator<NormalizedFloatTranslator>() : nullptr)
        t->setUnnormalized(units);
}

inline void setEditable(const vyr::ref_ptr<Property>& p, bool on)
{
    Controllable c(p);
    if (c)
        c->setEditable(on);
}

inline bool isEditable(const vyr::ref_ptr<Property>& p)
{
    Controllable c(p);
    return c && c->editable();
}

inline int indexOf(const vyr::ref_ptr<Property>& p)
{
    vyr::ref_ptr<StringListTranslator> t = p ? p->translator<StringListTranslator>() : nullptr;
    return t ? t->index() : -1;
}

inline void setIndex(const vyr::ref_ptr<Property>& p, int index)
{
    if (vyr::ref_ptr<StringListTranslator> t = p ? p->translator<StringListTranslator>() : nullptr)
        t->setIndex(index);
}

// Whether a change of the property is a display-flag change only (editable,
// soft takeover, learned expression, flashing), which no reaction acts on.
inline bool isPresentationChange(Property* p)
{
    vyr::ref_ptr<Translator> t = p ? p->translator() : nullptr;
    ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get());
    return c && c->lastChangeKind() >= ChangeKind::EditableChanged;
}

} // namespace controlvalue
