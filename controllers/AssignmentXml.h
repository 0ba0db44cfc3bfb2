#pragma once
// Helpers of the assignments' mapping-file elements: name tables, the float
// form the files use, and a reader that refuses out-of-range attributes with
// a logged reason instead of storing them.
//
//   const AssignmentXml::AttributeReader read(element, QStringLiteral("MIDI output assignment 3"));
//   int32_t channel = 0;
//   if (read.integer("OutputChannel", 0, 15, channel))
//       setOutputChannel(channel);

#include <QDebug>
#include <QDomElement>
#include <QString>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace AssignmentXml {

// The position of the text in the table, or -1.
template <size_t N>
int indexOfName(const char* const (&names)[N], const QString& text)
{
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i]))
            return int(i);
    }
    return -1;
}

// The name at the index, or null outside the table.
template <size_t N>
const char* nameOf(const char* const (&names)[N], int32_t index)
{
    return index >= 0 && size_t(index) < N ? names[index] : nullptr;
}

// Qt's default number form: six significant digits.
inline QString floatText(float value)
{
    return QString::number(double(value), 'g', 6);
}

inline bool isOn(const QString& text)
{
    return text == QLatin1String("On") || text == QLatin1String("true") || text == QLatin1String("True");
}

// Reads one attribute of an assignment element; refusals name the attribute.
class AttributeReader
{
public:
    AttributeReader(const QDomElement& element, const QString& owner) : m_element(element), m_owner(owner) {}

    // The text, or empty when the attribute is missing or empty.
    QString text(const char* name) const { return m_element.attribute(QLatin1String(name)); }

    // A whole number within [low, high]; text that is no number counts as 0.
    bool integer(const char* name, int32_t low, int32_t high, int32_t& value) const
    {
        const QString t = text(name);
        if (t.isEmpty())
            return false;
        bool ok = false;
        const qlonglong v = t.trimmed().toLongLong(&ok, 10);
        const qlonglong number = ok ? v : 0;
        if (number < low || number > high) {
            refuse(name, t, QStringLiteral("outside %1..%2").arg(low).arg(high));
            return false;
        }
        value = int32_t(number);
        return true;
    }

    // A finite number; text that is no number counts as 0.
    bool number(const char* name, float& value) const
    {
        const QString t = text(name);
        if (t.isEmpty())
            return false;
        bool ok = false;
        const double v = t.trimmed().toDouble(&ok);
        if ((!ok && v != 0.0) || !std::isfinite(v) || std::fabs(v) > double(FLT_MAX)) {
            refuse(name, t, QStringLiteral("not a finite number"));
            return false;
        }
        value = ok ? float(v) : 0.0f;
        return true;
    }

    void refuse(const char* name, const QString& t, const QString& why) const
    {
        qWarning().noquote() << QStringLiteral("%1: attribute \"%2\" = \"%3\" refused (%4); the setting stays")
                                    .arg(m_owner, QLatin1String(name), t, why);
    }

private:
    const QDomElement& m_element;
    const QString m_owner;
};

} // namespace AssignmentXml
