#pragma once
// Builds container files: folders and files added by path, laid out as
// header (both header fields zero), index records and data, in the order
// they were added. It also reports where each record and each file's data
// landed, so tests can damage a container on purpose. The packing tool
// (VfsPacker) feeds it checked, sorted names; tests use it directly.
//
//   VfsbWriter w;
//   w.addFile("Devices/KnownDevices.xml", "<devices/>");
//   QByteArray bytes = w.build(VfsbWriter::Scrambled);
//
// Names are stored as given (no checks), so hostile names can be written.
// Offsets are 32-bit: a container must stay within maxSize bytes.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <climits>
#include <cstdint>
#include <vector>

class VfsbWriter
{
public:
    enum Mode { Plain, Scrambled };

    // The largest container the format can address.
    static constexpr int64_t maxSize = INT32_MAX;

    struct Layout
    {
        QMap<QString, int64_t> record; // "Devices" or "Devices/KnownDevices.xml" -> record position
        QMap<QString, int64_t> data;   // file path -> first data byte
    };

    // Adds a file and every folder above it; a path's parts are "/"-separated.
    void addFile(const QString& path, const QByteArray& data);
    // Adds an empty folder (and its parents).
    void addDir(const QString& path);
    // Adds a file whose name is stored as the raw bytes given, inside the
    // folder path (which must not be empty).
    void addRawFile(const QString& folder, const QByteArray& rawName, const QByteArray& data);
    void addRawDir(const QString& folder, const QByteArray& rawName);

    QByteArray build(Mode mode, Layout* layout = nullptr) const;
    bool writeTo(const QString& fileName, Mode mode, Layout* layout = nullptr) const;

    // Writes whatever bytes were given to fileName.
    static bool writeBytes(const QString& fileName, const QByteArray& bytes);
    // Overwrites 4 bytes at position with a little-endian int32; a position
    // outside bytes changes nothing.
    static void patchInt32(QByteArray& bytes, int64_t position, int32_t value);

private:
    struct File
    {
        QByteArray name;
        QByteArray data;
    };
    struct Dir
    {
        QByteArray name;
        std::vector<Dir> dirs;
        std::vector<File> files;
    };
    Dir* dirAt(const QString& path);

    Dir m_root;
};
