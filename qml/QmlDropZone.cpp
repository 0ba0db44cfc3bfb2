#include "qml/QmlDropZone.h"

#include "qml/QmlDragZone.h"

#include <QDebug>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

const int kPayloadSize = int(sizeof(std::int32_t));

// A deck index from a foreign source may be cut short: refused, not read
// past its end.
bool hasWholeDeckIndex(const QMimeData* data)
{
    const QByteArray payload = data->data(QmlDragZone::kInstantDoubleFormat);
    if (payload.size() >= kPayloadSize)
        return true;
    qWarning().noquote() << QStringLiteral("QmlDropZone: refused a deck drag of %1 bytes (4 needed)")
                                .arg(payload.size());
    return false;
}

// How long the surface waits for a dragged file's share to answer.
constexpr int DroppedFileWaitMs = 150;

} // namespace

QmlDropZone::QmlDropZone(QQuickItem* parent)
    : QQuickItem(parent),
      m_filter(QRegularExpression::anchoredPattern(".*"), QRegularExpression::CaseInsensitiveOption)
{
    setFlag(ItemAcceptsDrops, true);
}

void QmlDropZone::setSupportedFileTypes(const QStringList& types)
{
    m_types = types;
    QString pattern = QStringLiteral(".*");
    if (!types.isEmpty()) {
        QStringList entries;
        for (const QString& type : types) {
            QStringList literal = type.split('*');
            for (QString& piece : literal)
                piece = QRegularExpression::escape(piece);
            entries << literal.join(QStringLiteral(".*"));
        }
        pattern = QStringLiteral("(?:") + entries.join('|') + QStringLiteral(")");
    }
    m_filter = QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                                  QRegularExpression::CaseInsensitiveOption);
    emit supportedFileTypesChanged();
}

// Only a file on this machine that can be opened as one: a web address has
// no path to load, and a folder, pipe or device named like music would only
// fail to load after the deck was emptied for it. The file is looked at on
// its folder's thread a short while: one whose share stopped answering is
// taken as there, its load waits for the share off the surface, and while
// that folder still does not answer, the drag comes and goes over this zone
// and the others without waiting again; nor does a drag whose file list
// already waited for that folder as the drag began.
bool QmlDropZone::isDroppableFile(const QUrl& url) const
{
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();
    QVariant isFile;
    if (!m_looks.ask(QFileInfo(path).path(), DroppedFileWaitMs, [path] { return QVariant(QFileInfo(path).isFile()); },
                     {}, &isFile))
        return true;
    return isFile.toBool();
}

bool QmlDropZone::accepts(const QMimeData* data) const
{
    if (!data)
        return false;
    const QList<QUrl> urls = data->urls();
    // A file manager, and every Qt or GTK program, puts the path as text
    // beside a file's URL: only text without a file is refused.
    const bool carriesFile =
        std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); });
    if (data->hasFormat(QStringLiteral("text/plain")) && !carriesFile)
        return false;
    if (urls.size() == 1)
        return m_filter.match(urls.first().toLocalFile()).hasMatch() && isDroppableFile(urls.first());
    if (data->hasFormat(QmlDragZone::kInstantDoubleFormat))
        return hasWholeDeckIndex(data);
    return false;
}

void QmlDropZone::dragEnterEvent(QDragEnterEvent* event)
{
    m_dragAccepted = accepts(event->mimeData());
    if (m_dragAccepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void QmlDropZone::dragMoveEvent(QDragMoveEvent* event)
{
    qDebug("QmlDropZone::dragMoveEvent");
    // QtQuick asks again at every move; the answer given at enter stands.
    if (m_dragAccepted)
        event->acceptProposedAction();
    else
        event->ignore();
}

void QmlDropZone::dragLeaveEvent(QDragLeaveEvent* event)
{
    Q_UNUSED(event)
    qDebug("QmlDropZone::dragLeaveEvent");
    m_dragAccepted = false;
}

void QmlDropZone::dropEvent(QDropEvent* event)
{
    m_dragAccepted = false;
    const QMimeData* data = event->mimeData();
    if (!data)
        return;
    const QList<QUrl> urls = data->urls();
    if (urls.size() == 1) {
        if (!accepts(data)) {
            event->ignore();
            return;
        }
        qDebug("QmlDropZone::dropEvent");
        event->acceptProposedAction();
        emit fileDropped(urls.first().toLocalFile());
        return;
    }
    if (data->hasFormat(QmlDragZone::kInstantDoubleFormat) && hasWholeDeckIndex(data)) {
        std::int32_t index = 0;
        std::memcpy(&index, data->data(QmlDragZone::kInstantDoubleFormat).constData(), sizeof index);
        event->acceptProposedAction();
        emit instantDoubleDropped(index);
    }
}
