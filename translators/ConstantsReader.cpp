/*
 * Looks up a named constant as text in the state map and converts it to the type asked for. The
 * public reads go through text(), which reports whether a string was found, and they fall back to
 * the caller's default when it was not.
 */
#include "translators/ConstantsReader.h"

#include "state/StateTypes.h"
#include "translators/Translator.h"
#include "translators/TranslatorMath.h"

#include <cmath>

ConstantsReader::ConstantsReader(StateMap* map, const char* basePath) : m_map(map), m_basePath(basePath) {}

ConstantsReader::~ConstantsReader() = default;

bool ConstantsReader::text(const char* name, QString& out) const
{
    if (!m_map)
        return false;
    // The two parts are joined without a separator, so the base path must bring its own trailing
    // slash.
    vyr::ref_ptr<Property> p = m_map->property(m_basePath + name);
    if (p->type() != StateType::String)
        return false;
    vyr::ref_ptr<Translator> t = p->translator();
    if (!t)
        return false;
    out = t->string();
    return true;
}

int32_t ConstantsReader::readInt(const char* name, int32_t defaultValue) const
{
    QString s;
    if (!text(name, s))
        return defaultValue;
    bool ok = false;
    // Tried before the float because a float cannot hold every integer: 16777217 would come back
    // as 16777216. "2.7" fails here and is cut to 2 below.
    const int32_t whole = s.toInt(&ok, 10);
    if (ok)
        return whole;
    const float f = s.toFloat(&ok);
    // A NaN is no number; everything else is cut toward zero, and a number
    // beyond the integer range stops at its end instead of wrapping.
    if (!ok || std::isnan(f))
        return defaultValue;
    return vyr::saturatingInt(double(f));
}

float ConstantsReader::readFloat(const char* name, float defaultValue) const
{
    QString s;
    if (!text(name, s))
        return defaultValue;
    bool ok = false;
    const float f = s.toFloat(&ok);
    return ok && !std::isnan(f) ? f : defaultValue;
}

QString ConstantsReader::readString(const char* name, const char* defaultValue) const
{
    QString s;
    if (!text(name, s))
        return QString::fromLatin1(defaultValue);
    // A constant that holds an empty text is returned empty, not replaced by the default.
    return s;
}
