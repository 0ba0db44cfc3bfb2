#pragma once
// Drags a local file out of the scene as a URL (to other programs or a drop
// zone). The skin's drag item gets the path in its "filePath" property before
// its picture is taken. GUI thread only.

#include "qml/QmlDragZoneBase.h"

#include <QString>

class QmlFileDragZone : public QmlDragZoneBase
{
    Q_OBJECT
    Q_PROPERTY(QString filePath READ filePath WRITE setFilePath NOTIFY filePathChanged)

public:
    explicit QmlFileDragZone(QQuickItem* parent = nullptr);

    QString filePath() const { return m_filePath; }
    // Emits on every write, also of the same path.
    void setFilePath(const QString& path);

signals:
    void filePathChanged();

protected:
    QMimeData* createMimeData() const override;
    void prepareDragItem(QQuickItem* item) override;

private:
    QString m_filePath;
};
