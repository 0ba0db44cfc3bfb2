#pragma once
// Accepts one dropped file whose path matches `supportedFileTypes` (patterns
// where "*" stands for any text and every other character for itself, case
// ignored; an empty list takes any file), or a deck index dragged under
// "INSTANTDOUBLEPROVIDER", and reports it through a signal. A drag that
// carries "text/plain" and no local file is refused, and so is a URL that is
// not a file on this machine (a web address, a folder, a pipe); a file whose
// folder does not answer within a short wait (a share that dropped out) is
// taken. GUI thread only.

#include "engine/FolderLooks.h"

#include <QQuickItem>
#include <QRegularExpression>
#include <QStringList>

class QMimeData;
class QUrl;

class QmlDropZone : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QStringList supportedFileTypes READ supportedFileTypes WRITE setSupportedFileTypes NOTIFY
                   supportedFileTypesChanged)

public:
    explicit QmlDropZone(QQuickItem* parent = nullptr);

    QStringList supportedFileTypes() const { return m_types; }
    // Emits on every write.
    void setSupportedFileTypes(const QStringList& types);

    // The expression the patterns make (whole-text match).
    QRegularExpression filter() const { return m_filter; }
    // Whether a drag carrying this data would be accepted.
    bool accepts(const QMimeData* data) const;

signals:
    void fileDropped(const QString& fileName);
    void instantDoubleDropped(int sourceIndex);
    // For skins to declare handlers; the zone itself never emits them.
    void dragEnter();
    void dragLeave();
    void supportedFileTypesChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool isDroppableFile(const QUrl& url) const;

    QStringList m_types;
    QRegularExpression m_filter;
    // What the current drag's enter was answered.
    bool m_dragAccepted = false;
    // The looks at dragged files; asking is no change a reader of the zone sees.
    mutable FolderLooks m_looks;
};
