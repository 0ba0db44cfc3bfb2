#pragma once
// Shared fixtures of the media tests: a temporary folder as juce paths, and
// a logger that records what the media code writes to the JUCE log.

#include <juce_core/juce_core.h>

#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

namespace mediatest {

class JuceLogCapture : public juce::Logger
{
public:
    JuceLogCapture() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~JuceLogCapture() override { juce::Logger::setCurrentLogger(previous); }

    void logMessage(const juce::String& message) override
    {
        std::lock_guard<std::mutex> hold(lock);
        lines.add(message);
    }

    bool contains(const juce::String& fragment) const
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const juce::String& line : lines)
            if (line.contains(fragment))
                return true;
        return false;
    }

    juce::String all() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return lines.joinIntoString("\n");
    }

private:
    juce::Logger* previous;
    mutable std::mutex lock;
    juce::StringArray lines;
};

class TempFolder
{
public:
    TempFolder() : dir(QDir::tempPath() + "/vesklin-media-XXXXXX") {}
    bool isValid() const { return dir.isValid(); }
    juce::File folder() const { return juce::File(juce::String::fromUTF8(dir.path().toUtf8().constData())); }
    juce::String path(const juce::String& name) const { return folder().getChildFile(name).getFullPathName(); }

private:
    QTemporaryDir dir;
};

// Reads what one open of the file sees, even while the name is being
// replaced by a rename.
inline std::string bytesOf(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const juce::File& file, const std::string& bytes)
{
    std::ofstream out(file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace mediatest
