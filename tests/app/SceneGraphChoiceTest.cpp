// The renderer the program asks Qt Quick for, from the OpenGL renderer a
// probe finds and the variables the user set.
#include "app/SceneGraphChoice.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>
#include <vector>

namespace {

// One row of the table below. Rows are filled by position, so the order of the fields matters.
struct ChoiceCase
{
    const char* what;
    // Variables set, as "NAME=value" ("NAME=" sets it empty).
    std::vector<const char*> environment;
    // The probe's answer; nothing when no context can be made.
    std::optional<QByteArray> renderer;
    // LeaveToQt covers both a usable OpenGL renderer and a choice the user has already made.
    SceneGraphChoice::Request expected;
    // Whether the probe may run at all.
    bool probes;
};

TEST(SceneGraphChoiceTest, SoftwareRasterisersAndNoContextGiveTheSoftwareRendererUnlessTheUserChose)
{
    const QByteArray llvmpipe("llvmpipe (LLVM 15.0.6, 256 bits)");
    // The Radeon row holds "LLVM" as llvmpipe does, yet is left to Qt, so that word alone must not
    // decide. The zink row has the rasteriser's name in mid-string. No context gives Software, but
    // an empty renderer name gives LeaveToQt.
    const std::vector<ChoiceCase> cases = {
        {"llvmpipe", {}, llvmpipe, SceneGraphChoice::Software, true},
        {"softpipe", {}, QByteArray("softpipe"), SceneGraphChoice::Software, true},
        {"classic swrast", {}, QByteArray("Software Rasterizer"), SceneGraphChoice::Software, true},
        {"swrast", {}, QByteArray("Gallium 0.4 on swrast"), SceneGraphChoice::Software, true},
        {"zink over llvmpipe", {}, QByteArray("zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits))"),
         SceneGraphChoice::Software, true},
        {"no context", {}, std::nullopt, SceneGraphChoice::Software, true},
        {"Intel", {}, QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), SceneGraphChoice::LeaveToQt, true},
        {"Radeon, built with LLVM", {}, QByteArray("AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49)"),
         SceneGraphChoice::LeaveToQt, true},
        {"NVIDIA", {}, QByteArray("NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2"), SceneGraphChoice::LeaveToQt, true},
        {"empty renderer", {}, QByteArray(""), SceneGraphChoice::LeaveToQt, true},
        {"unrelated variables", {"QT_QPA_PLATFORM=xcb", "LIBGL_ALWAYS_SOFTWARE=1"}, llvmpipe,
         SceneGraphChoice::Software, true},
        {"OpenGL asked for by name", {"QT_QUICK_BACKEND="}, llvmpipe, SceneGraphChoice::LeaveToQt, false},
        {"software asked for", {"QT_QUICK_BACKEND=software"}, QByteArray("NVIDIA GeForce"),
         SceneGraphChoice::LeaveToQt, false},
        {"legacy variable", {"QMLSCENE_DEVICE="}, llvmpipe, SceneGraphChoice::LeaveToQt, false},
        {"RHI", {"QSG_RHI=1"}, llvmpipe, SceneGraphChoice::LeaveToQt, false},
        {"RHI backend", {"QSG_RHI_BACKEND=opengl"}, std::nullopt, SceneGraphChoice::LeaveToQt, false},
    };
    for (const ChoiceCase& c : cases) {
        // Starts out empty, so variables set on the machine running the test cannot sway a case.
        QProcessEnvironment environment;
        for (const char* assignment : c.environment) {
            const QString text = QString::fromLatin1(assignment);
            // Splits at the first '=': "QSG_RHI=1" gives "QSG_RHI" and "1", while
            // "QT_QUICK_BACKEND=" gives a variable that is present with an empty value, which
            // still counts as the user's choice.
            environment.insert(text.section(QLatin1Char('='), 0, 0), text.section(QLatin1Char('='), 1));
        }
        int probes = 0;
        const SceneGraphChoice choice = chooseSceneGraph(environment, [&]() {
            ++probes;
            return c.renderer;
        });
        EXPECT_EQ(choice.request, c.expected) << c.what << ": " << choice.reason.toStdString();
        // Fails on a second probe as well as on one made after the user chose.
        EXPECT_EQ(probes, c.probes ? 1 : 0) << c.what;
        EXPECT_FALSE(choice.reason.isEmpty()) << c.what;
        // The reason can quote a renderer only if the probe ran and returned a name; "software
        // asked for" has a name in its row but never probes.
        if (c.renderer && !c.renderer->isEmpty() && c.probes) {
            EXPECT_TRUE(choice.reason.contains(QString::fromUtf8(*c.renderer))) << c.what << ": the log names it";
        }
    }
}

} // namespace
