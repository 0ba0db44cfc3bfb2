/*
 * Constructs a text piece, recording whether it is a proper tspan.
 */
#include "svg/QSvgTspan.h"

namespace Zorlet {

QSvgTspan::QSvgTspan(QSvgNode* parent, bool isProperTspan) : QSvgNode(parent), m_isTspan(isProperTspan) {}

} // namespace Zorlet
