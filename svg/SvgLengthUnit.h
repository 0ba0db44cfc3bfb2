#pragma once

// The unit of an SVG length as written after its number.

namespace Zorlet {

enum class SvgLengthUnit { Percent = 0, Px = 1, Pc = 2, Pt = 3, Mm = 4, Cm = 5, In = 6 };

} // namespace Zorlet
