#pragma once
// A juce::File whose name may not be UTF-8 reaches the system by its bytes.
// JUCE keeps paths as Unicode text and opens them by their UTF-8 form; a name
// that is not UTF-8 travels as its escaped text (platform/NativePath.h), so
// every open, stat or hand-over to a decoder of a music file goes through
// these functions instead of JUCE's or Qt's own.
//
//   auto in = openNativeInputStream(file);        // null when it cannot be opened
//   decoder.openFile(nativeFileName(file));       // FFmpeg, TagLib: the bytes
//
// Safe on any thread but the audio thread.

#include <juce_core/juce_core.h>

#include <QString>

#include <memory>
#include <string>

// The file's path as Qt text (possibly escaped) and as the system's bytes.
QString qtPathOf(const juce::File& file);
std::string nativeFileName(const juce::File& file);
std::string nativeFileName(const QString& path);

bool nativeFileExists(const juce::File& file);
bool nativeFileExists(const QString& path);
bool nativeIsFile(const juce::File& file);
bool nativeIsFolder(const juce::File& file);
// The size in bytes; 0 where the file cannot be read, as juce::File answers.
juce::int64 nativeFileSize(const juce::File& file);
// Whether the user may read the file.
bool nativeHasReadAccess(const juce::File& file);

// A stream over the file's bytes, or null where it cannot be opened for
// reading or is no regular file (a named pipe, a device, a folder), which is
// never opened.
std::unique_ptr<juce::InputStream> openNativeInputStream(const juce::File& file);
