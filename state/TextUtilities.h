#pragma once
// Text helpers shared across the layers: one step of shortening a display
// text, and conversions between Qt's and JUCE's text types.
//
//   int stage = 0;
//   QString t = title;
//   while (tooWide(t) && t.size() > 1) t = abbreviateStep(t, stage);
//
// Thread safety: plain functions; safe on any thread.

#include <QString>

namespace juce {
class String;
}

// One step of shortening: collapse white space (stage 0), join words with
// their first letters in upper case (stage 1), drop vowels from the end
// (stage 2), then drop the middle character (stage 3). stage says how far
// the shortening has come and is advanced by the call; repeat with the same
// variable until the text fits.
QString abbreviateStep(const QString& text, int& stage);

// The same UTF-16 units in the other toolkit's text (up to a zero unit, which
// JUCE text cannot hold).
juce::String toJuceStringUtf16(const QString& text);
QString toQStringUtf16(const juce::String& text);
