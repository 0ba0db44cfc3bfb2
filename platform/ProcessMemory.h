#pragma once
// How much memory the process holds: its resident set (the pages it has in
// RAM), read from /proc/self/statm, else from the "VmRSS" line of
// /proc/self/status.
//
//   if (std::optional<uint64_t> bytes = vyr::platform::processWorkingSetBytes()) ...
//
// Safe on any thread. Tests install their own reader with setProcessMemoryReader.

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace vyr {
namespace platform {

// The resident set in bytes; empty when neither file can be read.
std::optional<uint64_t> processWorkingSetBytes();

// The resident pages of a statm text (its second field) times pageSize.
std::optional<uint64_t> residentBytesFromStatm(const QByteArray& statm, uint64_t pageSize);
// The "VmRSS:" line of a status text, in bytes.
std::optional<uint64_t> residentBytesFromStatus(const QByteArray& status);

// Replaces the reader behind processWorkingSetBytes (null restores the
// /proc one) and returns the previous one.
using ProcessMemoryReader = std::optional<uint64_t> (*)();
ProcessMemoryReader setProcessMemoryReader(ProcessMemoryReader reader);

} // namespace platform
} // namespace vyr
