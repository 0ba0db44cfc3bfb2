#pragma once

// Attribute readers shared by the element factories of the parser. Each
// applies the parser's range rule: a number that is not finite or beyond 1e9
// voids its attribute, with a warning through the handler.

#include "svg/SvgLengthUnit.h"

#include <QString>
#include <QStringRef>
#include <QXmlStreamAttributes>

namespace Zorlet {

class QSvgHandler;

// True when value is a usable number; otherwise warns that the attribute
// holds one out of range.
bool usableNumber(qreal value, const QStringRef& text, const char* attribute, QSvgHandler* handler);
// The number at the start of the attribute; 0 when it is missing or out of
// range. present tells whether it counted as given.
qreal numberAttribute(const QXmlStreamAttributes& attributes, const char* name, QSvgHandler* handler,
                      bool* present = nullptr);
// The attribute read as a length; pixels converts the unit. 0 when missing
// or out of range.
qreal lengthAttribute(const QXmlStreamAttributes& attributes, const char* name, bool pixels, QSvgHandler* handler,
                      bool* present = nullptr, SvgLengthUnit* unitOut = nullptr);
// "id", or "xml:id" when "id" is empty.
QString elementIdOf(const QXmlStreamAttributes& attributes);

} // namespace Zorlet
