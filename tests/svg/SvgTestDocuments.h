#pragma once
// Small documents that exercise the parser and the drawing together: shapes,
// paths with every arc-flag pair, nested transforms, dashes, caps and joins,
// paint and text in the bundled font. The comparison with another renderer
// draws them; the random-input test mutates them.

#include <ostream>

namespace svgtest {

struct Document
{
    const char* name;
    bool text;
    const char* svg;
};

inline void PrintTo(const Document& document, std::ostream* out)
{
    *out << document.name;
}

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
};

} // namespace svgtest
