/*
 * Supplies a constant table of named SVG texts and a function that builds the one raster image
 * they refer to. A test walks the table and hands each text to a reader, using the name as a
 * label. The "image" entry links to pattern.png by a bare relative name, and nothing here writes
 * that file, so a caller that wants the picture to resolve must save the result of
 * comparisonPattern under that name where the reader looks. Everything is inline and the table is
 * const, so several test sources can include it and no test can disturb another through it.
 */
#pragma once
// Small documents that exercise the parser and the drawing together: shapes,
// paths with every arc-flag pair, nested transforms, dashes, caps and joins,
// paint, text in the bundled font, gradients, uses, style sheet classes and a
// raster image. The comparison with another renderer draws them; the
// random-input test mutates them.

#include <QColor>
#include <QImage>

#include <ostream>

namespace svgtest {

// A plain aggregate that owns nothing: in the table both pointers refer to string literals, which
// live as long as the program, so copying an entry is cheap and nothing is freed. The table fills
// the members by position, so their order is part of the contract; a new member belongs at the
// end, or each row has to change.
struct Document
{
    // Serves purely as a label in test output. The names in the table are distinct, so a printed
    // name leads back to a single document; keep it that way when adding one.
    const char* name;
    // True for the one entry with text elements, whose look depends on the font DejaVu Sans
    // Condensed as well as on the drawing code. A caller can use it to treat such a document
    // apart, so set it for a new document that draws text.
    bool text;
    // A whole document with its own root, width and height, ended by a zero byte. The random-input
    // test turns it into a QByteArray by that terminator, so a zero byte inside the text would cut
    // the document short.
    const char* svg;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Document. With it a failing case shows, for example, gradients; without it the struct would be
// printed as raw bytes. The out pointer is used unchecked.
inline void PrintTo(const Document& document, std::ostream* out)
{
    *out << document.name;
}

// The svg delimiter on the raw strings is needed because the texts contain a closing parenthesis
// followed by a quote, as in url(#base)", which would end an undelimited raw string. Some cases
// rest on exact numbers: the first arcs span 60 units with a radius of 30, so they are half
// ellipses, and the "paint" view box of 80 x 60 on 160 x 120 doubles each length. The random-input
// test picks entries by index, so inserting or reordering them changes which text each of its
// cases mutates.
inline const Document kDocuments[] = {
    {"shapes", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="150">
  <rect x="10" y="10" width="60" height="40" fill="#3a7" stroke="#123" stroke-width="3" stroke-linejoin="miter"/>
  <rect x="90" y="10" width="80" height="40" rx="10" ry="10" fill="orange"/>
  <circle cx="40" cy="95" r="30" fill="rgb(200, 40, 90)" stroke="black" stroke-width="2" stroke-linejoin="round"/>
  <ellipse cx="130" cy="95" rx="50" ry="20" fill="#00f" fill-opacity="0.6"/>
  <line x1="10" y1="140" x2="190" y2="130" stroke="purple" stroke-width="4"/>
  <polyline points="100,60 120,80 140,60 160,80 180,60" fill="none" stroke="teal" stroke-width="3" stroke-linejoin="miter"/>
  <polygon points="150,110 190,145 110,145" fill="gold" stroke="brown" stroke-width="2" stroke-linejoin="bevel"/>
</svg>)svg"},
    {"paths", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="160">
  <g fill="none" stroke="black" stroke-width="2" stroke-linejoin="round">
    <path d="M 20 40 A 30 20 0 0 0 80 40" stroke="red"/>
    <path d="M 20 40 A 30 20 0 0 1 80 40" stroke="blue"/>
    <path d="M 130 40 A 40 30 0 1 0 190 40" stroke="green"/>
    <path d="M 130 40 A 40 30 30 1 1 190 40" stroke="orange"/>
    <path d="M10 100 C 30 60, 60 60, 80 100 S 130 140, 150 100"/>
    <path d="M160 100 Q 180 60 200 100 T 230 100"/>
    <path d="m10 150 h40 v-20 l20 10 z"/>
  </g>
  <path d="M 110 150 l 15 -40 l 15 40 l -38 -25 h 46 z" fill="navy" fill-rule="evenodd"/>
  <path d="M 170 150 l 15 -40 l 15 40 l -38 -25 h 46 z" fill="navy" fill-rule="nonzero"/>
</svg>)svg"},
    {"transforms", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">
  <g transform="translate(100 100)">
    <rect x="-10" y="-10" width="20" height="20" fill="black"/>
    <g transform="rotate(30) scale(1.5 0.8)">
      <rect x="20" y="-10" width="30" height="20" fill="red"/>
      <g transform="translate(0, 40) skewX(20)">
        <rect x="0" y="0" width="30" height="20" fill="green"/>
      </g>
    </g>
    <g transform="rotate(-45 40 40) skewY(15)">
      <rect x="30" y="30" width="20" height="20" fill="blue"/>
    </g>
  </g>
  <g transform="matrix(0.8 0.2 -0.2 0.8 20 20)">
    <circle cx="20" cy="20" r="15" fill="purple"/>
  </g>
</svg>)svg"},
    {"dashes", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="120">
  <g fill="none" stroke-linejoin="miter">
    <line x1="10" y1="15" x2="190" y2="15" stroke="black" stroke-width="2" stroke-dasharray="10 5"/>
    <line x1="10" y1="35" x2="190" y2="35" stroke="black" stroke-width="4" stroke-dasharray="12 4 4 4"/>
    <line x1="10" y1="55" x2="190" y2="55" stroke="black" stroke-width="3" stroke-dasharray="9" stroke-dashoffset="4"/>
    <line x1="10" y1="75" x2="190" y2="75" stroke="black" stroke-width="1" stroke-dasharray="6 2"/>
    <rect x="10" y="88" width="180" height="24" stroke="blue" stroke-width="2" stroke-dasharray="15 6"/>
  </g>
</svg>)svg"},
    {"caps-joins", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="220" height="160">
  <g stroke="black" stroke-width="12" fill="none">
    <line x1="20" y1="20" x2="80" y2="20" stroke-linecap="butt"/>
    <line x1="20" y1="50" x2="80" y2="50" stroke-linecap="round"/>
    <line x1="20" y1="80" x2="80" y2="80" stroke-linecap="square"/>
    <polyline points="110,40 140,10 170,40" stroke-linejoin="miter"/>
    <polyline points="110,80 140,50 170,80" stroke-linejoin="round"/>
    <polyline points="110,120 140,90 170,120" stroke-linejoin="bevel"/>
    <polyline points="20,150 100,130 20,115" stroke-linejoin="miter" stroke-miterlimit="2"/>
    <polyline points="190,150 210,100 200,150" stroke-linejoin="miter" stroke-miterlimit="10" stroke-width="4"/>
  </g>
</svg>)svg"},
    {"paint", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="120" viewBox="0 0 80 60">
  <rect width="80" height="60" fill="#eef"/>
  <g color="#c60">
    <rect x="5" y="5" width="30" height="20" fill="currentColor" stroke="#036" stroke-width="2" stroke-opacity="0.5" stroke-linejoin="miter"/>
  </g>
  <circle cx="55" cy="20" r="12" fill="red" opacity="0.4"/>
  <rect x="5" y="32" width="70" height="22" style="fill: #9c3; stroke: black; stroke-width: 1.5; stroke-linejoin: round"/>
  <ellipse cx="40" cy="43" rx="15" ry="6" fill="white" fill-opacity="0.7" visibility="visible"/>
  <rect x="60" y="5" width="10" height="10" fill="black" visibility="hidden"/>
  <rect x="60" y="5" width="10" height="10" fill="black" display="none"/>
</svg>)svg"},
    {"text", true, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="240" height="140">
  <g font-family="DejaVu Sans Condensed">
    <text x="10" y="30" font-size="24" fill="black">Vesklin deck A</text>
    <text x="230" y="60" font-size="18" fill="#a00" text-anchor="end">Tempo 128.00</text>
    <text x="120" y="90" font-size="16" text-anchor="middle" fill="navy">Sync <tspan fill="green">Master</tspan> Cue</text>
    <text x="10" y="125" font-size="12" fill="#333">The quick brown fox jumps over the dog</text>
  </g>
</svg>)svg"},
    {"gradients", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="240" height="200">
  <defs>
    <linearGradient id="base">
      <stop offset="0" stop-color="#d00"/>
      <stop offset="0.5" stop-color="#fc0"/>
      <stop offset="1" stop-color="#06c"/>
    </linearGradient>
    <linearGradient id="faded" x1="0" y1="0" x2="1" y2="0">
      <stop offset="0" stop-color="#036" stop-opacity="1"/>
      <stop offset="1" stop-color="#036" stop-opacity="0.2"/>
    </linearGradient>
    <linearGradient id="vertical" xlink:href="#base" x1="0" y1="0" x2="0" y2="1"/>
    <linearGradient id="user" xlink:href="#base" gradientUnits="userSpaceOnUse" x1="130" y1="0" x2="230" y2="0"/>
    <linearGradient id="reflect" xlink:href="#base" x1="0.3" x2="0.5" spreadMethod="reflect"/>
    <linearGradient id="repeat" xlink:href="#base" x1="0.3" x2="0.5" spreadMethod="repeat"/>
    <linearGradient id="rotated" xlink:href="#base" gradientTransform="rotate(45 0.5 0.5)"/>
    <linearGradient id="userRotated" xlink:href="#base" gradientUnits="userSpaceOnUse" x1="140" y1="0" x2="220" y2="0"
        gradientTransform="rotate(20 180 120)"/>
    <radialGradient id="radial" cx="0.5" cy="0.5" r="0.5" fx="0.35" fy="0.35">
      <stop offset="0" stop-color="white"/>
      <stop offset="1" stop-color="#036"/>
    </radialGradient>
    <radialGradient id="radialUser" xlink:href="#radial" gradientUnits="userSpaceOnUse" cx="60" cy="175" r="20" fx="60" fy="175"/>
  </defs>
  <rect x="10" y="10" width="100" height="30" fill="url(#base)"/>
  <rect x="130" y="10" width="100" height="30" fill="url(#user)"/>
  <rect x="10" y="50" width="100" height="30" fill="url(#reflect)"/>
  <rect x="130" y="50" width="100" height="30" fill="url(#repeat)"/>
  <rect x="10" y="90" width="50" height="60" fill="url(#vertical)"/>
  <rect x="70" y="90" width="50" height="60" fill="url(#rotated)"/>
  <rect x="140" y="90" width="80" height="60" fill="url(#userRotated)"/>
  <circle cx="180" cy="175" r="20" fill="url(#radial)"/>
  <circle cx="60" cy="175" r="20" fill="url(#radialUser)"/>
  <rect x="90" y="160" width="60" height="30" fill="url(#faded)" stroke="#000" stroke-width="1" stroke-linejoin="miter"/>
</svg>)svg"},
    {"use", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="120">
  <defs>
    <g id="knob">
      <circle cx="0" cy="0" r="15" fill="#444" stroke="black" stroke-width="2" stroke-linejoin="round"/>
      <rect x="-2" y="-14" width="4" height="10" fill="white"/>
    </g>
  </defs>
  <use xlink:href="#knob" x="30" y="30"/>
  <use xlink:href="#knob" x="80" y="30" transform="rotate(45 80 30)"/>
  <g transform="translate(130 30) scale(1.2)"><use xlink:href="#knob"/></g>
  <rect id="bar" x="10" y="70" width="40" height="10" fill="teal"/>
  <use xlink:href="#bar" y="20"/>
  <use xlink:href="#bar" x="60" y="20" fill="red"/>
  <g id="pair" fill="orange"><circle cx="130" cy="85" r="8"/><circle cx="150" cy="85" r="8"/></g>
  <use href="#pair" x="30" y="10"/>
</svg>)svg"},
    {"css-classes", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
  <style type="text/css">
    .led { fill: #0c0; stroke: black; stroke-width: 2; stroke-linejoin: round }
    .off { fill: #333 }
    #big { fill: orange }
    rect.panel { fill: #ddd; stroke: #888; stroke-width: 4; stroke-linejoin: miter }
    g.row circle { fill: #06c }
  </style>
  <rect class="panel" x="5" y="5" width="190" height="90"/>
  <circle class="led" cx="30" cy="35" r="15"/>
  <circle class="led off" cx="70" cy="35" r="15"/>
  <circle id="big" class="led" cx="130" cy="45" r="25"/>
  <g class="row"><circle cx="30" cy="75" r="8"/><circle cx="60" cy="75" r="8"/></g>
</svg>)svg"},
    {"image", false, R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="160" height="100">
  <rect width="160" height="100" fill="#eee"/>
  <image x="10" y="10" width="40" height="20" xlink:href="pattern.png"/>
  <image x="60" y="10" width="80" height="40" xlink:href="pattern.png"/>
  <g transform="translate(20 60)"><image width="40" height="20" xlink:href="pattern.png" opacity="0.5"/></g>
</svg>)svg"},
};

// The raster image the "image" document shows, beside the document: blocks of
// four colours, 40 x 20 pixels.
inline QImage comparisonPattern()
{
    // The size equals the width and height of the first image element in the "image" document, so
    // that one is drawn without scaling, while the second, at 80 x 40, doubles it. The constructor
    // leaves the pixels uninitialised; the loops below have to set them all.
    QImage image(40, 20, QImage::Format_ARGB32);
    // Listed row by row: top left, top right, bottom left, bottom right. The four differ clearly,
    // so a flipped or shifted image shows up in a comparison. All are opaque; the half
    // transparency of the third image element comes from the document.
    const QColor colors[] = {QColor(200, 30, 30), QColor(30, 160, 60), QColor(40, 60, 200), QColor(240, 200, 0)};
    for (int y = 0; y < image.height(); ++y) {
        // Integer division gives the block column (0 or 1) and block row (0 or 1), and two columns
        // per row make the index. Pixel (25, 4) gives 1 + 2 * 0 = 1, green; pixel (39, 19) gives 1
        // + 2 * 1 = 3, yellow. The divisors are half the width and half the height, so a larger
        // image needs larger divisors, or the index runs past the four colours.
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, colors[(x / 20) + 2 * (y / 10)]);
    }
    return image;
}

} // namespace svgtest
