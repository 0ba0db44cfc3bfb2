/*
 * Parses XML into a DOM document in two passes: a streaming pass that enforces the limits, then
 * the DOM parser over the same bytes. A path is opened, checked for size and read up to a bound,
 * and from there takes the same route as bytes already in memory. The document is cleared before
 * anything can fail and again after a failed DOM parse, so only an Ok result leaves content in it.
 */
#include "controllers/GuardedXml.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

namespace {

// Logs whether or not the caller passed reason, and hands result back so that a caller can refuse
// and return in one statement.
GuardedXmlResult refuse(GuardedXmlResult result, const QString& name, const char* component, const QString& why,
                        QString* reason)
{
    qWarning().noquote() << QStringLiteral("%1: %2 not read: %3").arg(QLatin1String(component), name, why);
    if (reason)
        *reason = why;
    return result;
}

// Walks the whole text once with the stream reader, which builds nothing:
// the limits are checked before the DOM parser sees a byte.
QString scan(const QByteArray& bytes, const GuardedXmlLimits& limits)
{
    QXmlStreamReader reader(bytes);
    int32_t depth = 0;
    int32_t elements = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            if (!reader.entityDeclarations().isEmpty() || reader.text().contains(QLatin1String("<!ENTITY")))
                return QStringLiteral("entity declarations are not accepted");
            break;
        case QXmlStreamReader::EntityReference:
            return QStringLiteral("undeclared entity reference");
        case QXmlStreamReader::StartElement:
            // The root counts as depth 1, so with a limit of 32 the 33rd nested level is refused.
            if (++depth > limits.maxDepth)
                return QStringLiteral("elements nested deeper than %1").arg(limits.maxDepth);
            if (++elements > limits.maxElements)
                return QStringLiteral("more than %1 elements").arg(limits.maxElements);
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // atEnd() also turns true on an error, so without this check broken or empty text would leave
    // the loop as accepted.
    if (reader.hasError())
        return QStringLiteral("malformed: %1 (line %2)").arg(reader.errorString()).arg(reader.lineNumber());
    return QString();
}

} // namespace

GuardedXmlResult parseGuardedXml(const QByteArray& bytes, const QString& name, QDomDocument& document,
                                 const char* component, QString* reason, const GuardedXmlLimits& limits)
{
    document.clear();
    if (bytes.size() > limits.maxBytes)
        return refuse(GuardedXmlResult::Refused, name, component,
                      QStringLiteral("larger than %1 bytes").arg(limits.maxBytes), reason);
    const QString problem = scan(bytes, limits);
    if (!problem.isEmpty()) {
        // Only scan's text for a reader error starts with this word. A limit or entity text that
        // did so would be reported as Malformed instead of Refused.
        const bool malformed = problem.startsWith(QLatin1String("malformed"));
        return refuse(malformed ? GuardedXmlResult::Malformed : GuardedXmlResult::Refused, name, component, problem,
                      reason);
    }
    QString error;
    int line = 0;
    if (!document.setContent(bytes, &error, &line)) {
        document.clear();
        return refuse(GuardedXmlResult::Malformed, name, component,
                      QStringLiteral("malformed: %1 (line %2)").arg(error).arg(line), reason);
    }
    return GuardedXmlResult::Ok;
}

GuardedXmlResult readGuardedXml(const QString& filePath, QDomDocument& document, const char* component,
                                QString* reason, const GuardedXmlLimits& limits)
{
    document.clear();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = file.errorString();
        return GuardedXmlResult::CannotOpen;
    }
    // A device or pipe reports no size: read one byte past the limit at most.
    if (file.size() > limits.maxBytes)
        return refuse(GuardedXmlResult::Refused, filePath, component,
                      QStringLiteral("larger than %1 bytes").arg(limits.maxBytes), reason);
    // If the extra byte arrives, parseGuardedXml sees maxBytes + 1 bytes and refuses them; reading
    // exactly maxBytes would cut the text unnoticed.
    const QByteArray bytes = file.read(limits.maxBytes + 1);
    return parseGuardedXml(bytes, filePath, document, component, reason, limits);
}
