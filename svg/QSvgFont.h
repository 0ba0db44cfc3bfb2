#pragma once

// A font that a document defines itself from glyph outlines ("font"): its
// family name, units per em, default advance and glyphs by character (the
// missing glyph under character 0). Registered with the document by family
// and drawn by the text node when a font style names the family.

#include "svg/QSvgRefCounted.h"

#include <QChar>
#include <QHash>
#include <QPainterPath>
#include <QString>

class QPainter;

namespace Zorlet {

class QSvgFont : public QSvgRefCounted
{
public:
    struct Glyph
    {
        QChar unicode;
        QPainterPath path; // glyph units, y pointing up
        qreal horizAdvX = 0;
    };

    explicit QSvgFont(qreal horizAdvX);

    void setFamilyName(const QString& name) { m_familyName = name; }
    QString familyName() const { return m_familyName; }
    // 1000 until the font face sets it.
    void setUnitsPerEm(qreal upem) { m_unitsPerEm = upem; }
    qreal unitsPerEm() const { return m_unitsPerEm; }
    qreal horizAdvX() const { return m_horizAdvX; }

    // An advance of -1 takes the font's default; a second glyph for the same
    // character replaces the first.
    void addGlyph(QChar unicode, const QPainterPath& path, qreal horizAdvX = -1);
    bool hasGlyph(QChar unicode) const { return m_glyphs.contains(unicode); }
    Glyph glyph(QChar unicode) const { return m_glyphs.value(unicode); }

    // Draws text on one line from point (the baseline's start) at pixel
    // size, aligned by its width on the anchor (left, centre or right).
    // Characters without a glyph take the missing glyph, or no room at all.
    void draw(QPainter* p, const QPointF& point, const QString& str, qreal pixelSize,
              Qt::Alignment alignment) const;
    // The width used for the alignment, in glyph units: the advances, each
    // cut to an integer.
    int textWidth(const QString& str) const;

private:
    const Glyph* glyphFor(QChar c) const;

    QString m_familyName;
    qreal m_unitsPerEm = 1000;
    qreal m_horizAdvX;
    QHash<QChar, Glyph> m_glyphs;
};

} // namespace Zorlet
