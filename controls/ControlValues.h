#pragma once
// Reading and writing the switches and texts of control nodes through their
// translators. A property without a translator (a leaf its owner has not
// created yet) reads as off or empty and takes no write. Any thread.

#include "state/Property.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QString>

namespace controlvalue {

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

// Stores and notifies only when the text differs.
inline void setText(const vyr::ref_ptr<Property>& p, const QString& text)
{
    if (vyr::ref_ptr<StringTranslator> t = p ? p->translator<StringTranslator>() : nullptr)
        t->setString(text);
}

} // namespace controlvalue
