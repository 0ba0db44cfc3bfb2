/*
 * Puts the styles of one node on the painter before it draws and takes them off afterwards,
 * skipping empty slots. apply and revert form a pair on the same painter and states: the styles
 * themselves remember what they replaced, so one apply must be reverted before the next. Which
 * animate transforms take part depends on the document's animation time during apply; revert asks
 * their isApplied instead of the clock, which may have moved on.
 */
#include "svg/QSvgStyleSet.h"

#include "svg/QSvgNode.h"
#include "svg/QSvgTinyDocument.h"

namespace Zorlet {

QSvgStyleSet::~QSvgStyleSet()
{
    // Released from the clip rectangle back to the quality slot.
    clipRect = nullptr;
    compop = nullptr;
    opacity = nullptr;
    animateTransforms.clear();
    animateColor = nullptr;
    transform = nullptr;
    gradient = nullptr;
    solidColor = nullptr;
    stroke = nullptr;
    font = nullptr;
    viewportFill = nullptr;
    fill = nullptr;
    quality = nullptr;
}

void QSvgStyleSet::apply(QPainter* p, const QSvgNode* node, QSvgPaintStates& states) const
{
    if (quality)
        quality->apply(p, node, states);
    if (fill)
        fill->apply(p, node, states);
    if (viewportFill)
        viewportFill->apply(p, node, states);
    if (font)
        font->apply(p, node, states);
    if (stroke)
        stroke->apply(p, node, states);
    if (clipRect)
        clipRect->apply(p, node, states);
    if (transform)
        transform->apply(p, node, states);
    if (animateColor)
        animateColor->apply(p, node, states);

    if (!animateTransforms.isEmpty()) {
        const QSvgTinyDocument* doc = node ? node->document() : nullptr;
        // Without a document the time is 0, so only animations active at 0 take part.
        const qreal t = doc ? doc->elapsedAnimationTime() : 0;
        // The last active animation that replaces wins: the node's own
        // transform and every animation before it stay out.
        int first = 0;
        // With three active animations of which the second replaces, the search stops at index 1:
        // the node's own transform comes off, and the second and third are applied.
        for (int i = animateTransforms.size() - 1; i >= 0; --i) {
            const auto& a = animateTransforms.at(i);
            if (a->isActive(t) && a->additiveType() == QSvgAnimateTransform::Replace) {
                if (transform)
                    transform->revert(p, states);
                first = i;
                break;
            }
        }
        for (int i = first; i < animateTransforms.size(); ++i) {
            if (animateTransforms.at(i)->isActive(t))
                animateTransforms.at(i)->apply(p, node, states);
        }
    }

    if (opacity)
        opacity->apply(p, node, states);
    if (compop)
        compop->apply(p, node, states);
}

void QSvgStyleSet::revert(QPainter* p, QSvgPaintStates& states) const
{
    if (quality)
        quality->revert(p, states);
    if (fill)
        fill->revert(p, states);
    if (viewportFill)
        viewportFill->revert(p, states);
    if (font)
        font->revert(p, states);
    if (stroke)
        stroke->revert(p, states);

    // The first applied animation saw the transform from before all of them.
    for (int i = 0; i < animateTransforms.size(); ++i) {
        if (animateTransforms.at(i)->isApplied()) {
            animateTransforms.at(i)->revert(p, states);
            // The later animations started from an already animated transform, so reverting them
            // now would bring part of the animation back; they only clear their applied state.
            for (int j = i + 1; j < animateTransforms.size(); ++j)
                animateTransforms.at(j)->clearApplied(states);
            break;
        }
    }

    // Comes after the animations, because they were applied on top of it.
    if (transform)
        transform->revert(p, states);
    if (animateColor)
        animateColor->revert(p, states);
    if (opacity)
        opacity->revert(p, states);
    if (compop)
        compop->revert(p, states);
    if (clipRect)
        clipRect->revert(p, states);
}

} // namespace Zorlet
