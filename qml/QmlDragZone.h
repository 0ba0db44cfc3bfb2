#pragma once
// Drags a deck index inside the program under "INSTANTDOUBLEPROVIDER" (four
// bytes, the index as a native signed 32-bit integer): dropped on another
// deck's drop zone it asks for an instant double. GUI thread only.

#include "qml/QmlDragZoneBase.h"

class QmlDragZone : public QmlDragZoneBase
{
    Q_OBJECT
    Q_PROPERTY(int deckIndex READ deckIndex WRITE setDeckIndex NOTIFY deckIndexChanged)

public:
    explicit QmlDragZone(QQuickItem* parent = nullptr);

    static const char* const kInstantDoubleFormat;

    int deckIndex() const { return m_deckIndex; }
    // Emits on every write, also of the same index.
    void setDeckIndex(int index);

signals:
    void deckIndexChanged();

protected:
    QMimeData* createMimeData() const override;

private:
    int m_deckIndex = -1;
};
