/*
 * Shortens a text by one small step per call, and converts strings between Qt and JUCE through
 * UTF-16.
 */
#include "state/TextUtilities.h"

#include <juce_core/juce_core.h>

#include <QRegularExpression>

QString abbreviateStep(const QString& text, int& stage)
{
    QString t = text;
    // The caller carries stage from call to call; a stage that finds nothing to change falls
    // through to the next one.
    if (stage < 1) {
        t = t.simplified();
        stage = 1;
        if (t != text)
            return t;
    }
    if (stage <= 1) {
        static const QRegularExpression blankAndNext(QStringLiteral(" (.)"));
        int from = 0;
        for (;;) {
            const QRegularExpressionMatch m = blankAndNext.match(t, from);
            if (!m.hasMatch())
                break;
            const QString upper = m.captured(1).toUpper();
            t.replace(m.capturedStart(0), m.capturedLength(0), upper);
            // Counts the upper-case text, which can be longer than the letter it replaces: "ß"
            // becomes "SS".
            from = m.capturedStart(0) + upper.size();
        }
        stage = 2;
        if (t != text)
            return t;
    }
    if (stage <= 2) {
        // Vowels go one per call, last one first: "MasterVolume" gives "MasterVolum", then
        // "MasterVolm".
        for (int i = t.size() - 1; i >= 0; --i) {
            const QChar c = t.at(i).toLower();
            if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') {
                t.remove(i, 1);
                return t;
            }
        }
        stage = 3;
    }
    if (t.isEmpty() || stage > 3)
        return t;
    // With no vowels left the middle goes: "Mstr" loses index 2 and becomes "Msr".
    t.remove(t.size() / 2, 1);
    return t;
}

juce::String toJuceStringUtf16(const QString& text)
{
    using Unit = juce::CharPointer_UTF16::CharType;
    const auto* begin = reinterpret_cast<const Unit*>(text.utf16());
    return juce::String(juce::CharPointer_UTF16(begin), juce::CharPointer_UTF16(begin + text.size()));
}

QString toQStringUtf16(const juce::String& text)
{
    // No length is passed on, so fromUtf16 reads up to the terminating zero.
    const juce::CharPointer_UTF16 units = text.toUTF16();
    return QString::fromUtf16(reinterpret_cast<const ushort*>(units.getAddress()));
}
