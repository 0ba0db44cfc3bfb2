#pragma once
// A QML item that draws one SVG file through the small SVG node tree
// (SvgTreeDocument), stretched to the item's width and height. Painted at
// the device scale (DevicePixelPaintedItem), so it stays sharp at any view
// scale. Not registered as a QML type; a host registers it where wanted.
//
//     QmlSvgItem { width: 64; height: 32; fileName: "/skins/led.svg" }
//
// Before any fileName is written it shows a black diagonal as a
// placeholder. Every write reads the file again; a file that cannot be read
// leaves fileName empty, emits nothing and draws nothing. GUI thread only.

#include "qml/DevicePixelPaintedItem.h"

#include <QString>

#include <memory>

namespace Zorlet {
class SvgTreeDocument;
}

class QmlSvgItem : public DevicePixelPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY fileNameChanged)

public:
    explicit QmlSvgItem(QQuickItem* parent = nullptr);
    ~QmlSvgItem() override;

    QString fileName() const { return m_fileName; }
    void setFileName(const QString& fileName);
    // Null before the first write.
    const Zorlet::SvgTreeDocument* document() const { return m_document.get(); }

signals:
    void fileNameChanged();

protected:
    void paintDevicePixels(QPainter* painter) override;

private:
    QString m_fileName;
    std::unique_ptr<Zorlet::SvgTreeDocument> m_document;
};
