#pragma once
// Opens an audio file for the decks with the first format that takes it:
// WAV, AIFF, Windows Media, AAC/M4A, then the general decoder, in that order.
// Why a file could not be opened goes to the JUCE log.
//
//   std::unique_ptr<juce::AudioFormatReader> reader(createAudioReader(path));
//   if (!reader) return false;   // the log says why
//
// Any thread; the general decoder needs the process's FModSystem.

#include <juce_audio_formats/juce_audio_formats.h>

// A reader that owns its stream or file, or null. Exceptions a format throws
// while building its reader reach the caller.
juce::AudioFormatReader* createAudioReader(const juce::String& path);

// count frames from frame start of the reader as float samples in left and
// right (a mono track in both). Samples a failing read could not deliver are
// silent, never integer bits taken for floats. Answers the reader's success.
bool readFloatFrames(juce::AudioFormatReader& reader, juce::int64 start, int count, float* left, float* right);
