#pragma once
// Seeded random changes of SVG text for the readers' random-input tests
// (attribute values at the readers' edges, whole hostile elements, repeated,
// cut and flipped bytes) and the time one case may take.

#include <QByteArray>
#include <QtGlobal>

#include <random>

namespace svgtest {

// Time a case may take to load and draw. Sanitizers make the code several
// times slower; the bound is a guard against work without end, not a
// benchmark.
inline qint64 caseBudgetMs()
{
#if defined(__SANITIZE_ADDRESS__)
    return 30000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
    return 30000;
#else
    return 10000;
#endif
#else
    return 10000;
#endif
}

// Seeded mutations that keep the text looking like SVG often enough to
// reach deep into the parser.
class Mutator
{
public:
    explicit Mutator(quint32 seed) : m_random(seed) {}

    QByteArray mutate(QByteArray data)
    {
        const int steps = 1 + int(m_random() % 4);
        for (int i = 0; i < steps; ++i)
            step(data);
        return data;
    }

private:
    int pick(int n) { return n <= 0 ? 0 : int(m_random() % quint32(n)); }

    template <size_t N>
    const char* any(const char* const (&list)[N])
    {
        return list[pick(int(N))];
    }

    void step(QByteArray& data)
    {
        // Values that reach the readers' edges; none holds markup.
        static const char* const values[] = {
            "1e999", "-1e999", "1e9", "-1e9", "1e-320", "nan", "inf", "0", "-0", "1e", ".", "-.", "9999999999",
            "1,2,3,4,5,6", "M0 0", "A 1 1 0 1 1 5 5", "a 0 0 0 0 0 3 3", "Z", "q 1", "S", "url(#x)", "url(",
            "rgb(1e9,0,0)", "rgb(50%,", "#fff", "#ffffffffffffff", "currentColor", "inherit", "none", "scale(0)",
            "matrix(1e9,0,0,1e9,1e9,1e9)", "rotate(1e9 1e9 1e9)", "skewX(90)", "translate(", "fill:red;stroke:",
            ";;::", "preserve", "10mm", "5in", "%", "pt", "evenodd", "round", "miter", "xx-large", "bolder",
            "small-caps", "middle", "hidden", "table-row", "multiply", "non-scaling-stroke", "0 0 0 0",
            "1e9 1e9 -1e9 -1e9", "0.0001", " ", ",", "-",
        };
        // Whole elements, so the document stays well formed.
        static const char* const elements[] = {
            "<g transform=\"rotate(45) scale(1e9)\"><rect width=\"5\" height=\"5\"/></g>",
            "<rect width=\"1e9\" height=\"5\" rx=\"1e9\" stroke=\"red\" stroke-width=\"1e9\"/>",
            "<text font-size=\"9999\" x=\"-1e9\">abc<tspan fill=\"red\">d</tspan>e</text>",
            "<textArea width=\"1\" height=\"1e9\">x y z<tbreak/><tbreak/>w</textArea>",
            "<path d=\"M0 0 A 1 1 0 1 1 0 0 A 1e-300 1 0 1 0 9 9\" stroke=\"blue\"/>",
            "<switch><circle r=\"3\" systemLanguage=\"xx\"/><circle r=\"4\"/></switch>",
            "<g><g><g><rect width=\"1\" height=\"1\"/></g></g></g>",
            "<unknown>text<rect width=\"2\" height=\"2\"/></unknown>",
            "<a><circle r=\"1e9\" fill=\"url(#nowhere)\"/></a>",
            "<svg width=\"0\" viewBox=\"0 0 0 0\"><rect width=\"3\" height=\"3\"/></svg>",
            "<rect><circle/><g><rect/></g></rect>",
            "<polyline points=\"1e9 1e9 -1e9 -1e9 0 0\" stroke=\"red\" stroke-dasharray=\"0.001\"/>",
            "<ellipse rx=\"1e-320\" ry=\"1e9\" stroke=\"red\" stroke-linejoin=\"miter\"/>",
            "<line stroke-dasharray=\"0.0000001 0.0000001\" stroke=\"red\" x2=\"1e9\" stroke-width=\"0.001\"/>",
            "<defs><rect id=\"d\" width=\"9\" height=\"9\"/></defs>",
            "<g opacity=\"0.5\" comp-op=\"xor\" display=\"none\"><circle r=\"9\"/></g>",
            "<text xml:space=\"preserve\">   a   b   </text>",
            "<desc>x</desc><title>y</title><tbreak/>",
            "<use xlink:href=\"#d\" x=\"1e9\"/>",
            "<g id=\"u\"><use xlink:href=\"#u\"/><use href=\"#d\" y=\"-5mm\"/></g>",
            "<linearGradient id=\"x\" xlink:href=\"#x\" gradientTransform=\"scale(0)\"><stop offset=\"2\"/>"
            "<stop offset=\"nan\" stop-color=\"currentColor\"/></linearGradient><rect width=\"9\" fill=\"url(#x)\"/>",
            "<radialGradient id=\"y\" r=\"0\" fx=\"1e9\" spreadMethod=\"repeat\"><stop/></radialGradient>",
            "<solidColor id=\"s\" solid-color=\"red\"/><circle r=\"3\" stroke=\"url(#s)\"/>",
            "<style type=\"text/css\">rect { fill: url(#x); stroke-dasharray: 1e9 }</style>",
            "<font id=\"f\"><font-face units-per-em=\"1e-9\"/><glyph unicode=\"a\" d=\"M0 0 L1e9 1e9\"/></font>"
            "<text font-family=\"f\" font-size=\"50\">aaa</text>",
            "<animateTransform type=\"rotate\" values=\";;;;\" dur=\"1e9s\" repeatCount=\"-3\"/>",
            "<animateColor attributeName=\"fill\" values=\"red;;#zzz\" begin=\"-5s\" dur=\"0\"/>",
            "<image width=\"10\" height=\"10\" xlink:href=\"data:image/png;base64,iVBORw0KGgo=\"/>",
        };
        const int kind = pick(20);
        if (kind < 9) { // change or extend an attribute value
            const int quote = data.indexOf('"', pick(data.size()));
            const int close = quote < 0 ? -1 : data.indexOf('"', quote + 1);
            if (close < 0)
                return;
            const QByteArray value = any(values);
            if (pick(2))
                data.replace(quote + 1, close - quote - 1, value);
            else
                data.insert(quote + 1 + pick(close - quote), value);
        } else if (kind < 14) { // a whole element after the end of a tag
            const int tagEnd = data.indexOf('>', pick(data.size()));
            if (tagEnd >= 0)
                data.insert(tagEnd + 1, any(elements));
        } else if (kind < 16) { // duplicate a range
            const int at = pick(data.size() + 1);
            const QByteArray piece = data.mid(at, 1 + pick(256));
            data.insert(pick(data.size() + 1), piece);
        } else if (kind < 18) { // delete a short range
            data.remove(pick(data.size() + 1), 1 + pick(8));
        } else if (kind < 19) { // flip a byte
            if (!data.isEmpty())
                data[pick(data.size())] = char(m_random());
        } else { // cut the end off
            data.truncate(pick(data.size() + 1));
        }
    }

    std::mt19937 m_random;
};

} // namespace svgtest
