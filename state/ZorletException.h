#pragma once
// The system's exception type: a runtime error that carries one 8-bit text.
//
//   try { readChunk(); }
//   catch (const ZorletException& e) { juce::Logger::writeToLog(e.what()); }
//
// It lives at the bottom of the tree because readers in media/ throw it and
// the control layer above catches it; a lower folder can never include a
// higher one. Copying is cheap and safe on any thread (std::runtime_error
// shares its message).

#include <stdexcept>
#include <string>

class ZorletException : public std::runtime_error
{
public:
    explicit ZorletException(const std::string& message) : std::runtime_error(message) {}
    explicit ZorletException(const char* message) : std::runtime_error(message) {}
};
