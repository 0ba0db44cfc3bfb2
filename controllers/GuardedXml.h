#pragma once
// Reads a controller file (mapping, device-info or default assignments) into
// a DOM document only when it is harmless to parse: at most 4 MiB, elements
// nested at most 32 deep, a bounded number of elements, and no entity
// declarations (no "billion laughs"). A refused file is logged with its name
// and the reason and leaves the document empty.
//
//   QDomDocument doc;
//   if (!readGuardedXml(path, doc, "Learner"))
//       return nullptr;

#include <QDomDocument>
#include <QString>

#include <cstdint>

struct GuardedXmlLimits
{
    int64_t maxBytes = 4 * 1024 * 1024;
    int32_t maxDepth = 32;
    int32_t maxElements = 200000;
};

enum class GuardedXmlResult { Ok, CannotOpen, Refused, Malformed };

// component heads the log line ("Learner"). reason, when given, receives why
// the file was not read.
GuardedXmlResult readGuardedXml(const QString& filePath, QDomDocument& document, const char* component,
                                QString* reason = nullptr, const GuardedXmlLimits& limits = GuardedXmlLimits());
// The same for bytes already in memory (name is used in the log line).
GuardedXmlResult parseGuardedXml(const QByteArray& bytes, const QString& name, QDomDocument& document,
                                 const char* component, QString* reason = nullptr,
                                 const GuardedXmlLimits& limits = GuardedXmlLimits());
