#pragma once
// Which renderer the program's QML views draw with. Qt Quick draws through
// OpenGL whenever a context can be made; on a machine without a GPU driver
// (and on a bare X server) that OpenGL is a software rasteriser such as
// Mesa's llvmpipe, which paints the same frames as Qt's own software
// renderer for several times its processor time and memory. The program
// then asks for the software renderer, unless the user chose through the
// variables Qt reads for itself.
//
//   const SceneGraphChoice choice = chooseSceneGraph(QProcessEnvironment::systemEnvironment(), &probeOpenGLRenderer);
//   if (choice.request == SceneGraphChoice::Software)
//       QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
//
// Main thread, once the application object exists and before the first
// Quick window.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <optional>

struct SceneGraphChoice
{
    enum Request
    {
        // Qt picks, as its platform and variables say.
        LeaveToQt,
        // Qt Quick's software renderer.
        Software,
    };
    Request request = LeaveToQt;
    // Why, for the log.
    QString reason;
};

// The variables through which Qt lets the user pick the renderer. A
// request made in code (QQuickWindow::setSceneGraphBackend) would override
// the first two, so none is made while one of them is set.
inline constexpr const char* QtRendererVariables[] = {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI",
                                                      "QSG_RHI_BACKEND"};

// The GL_RENDERER text of an OpenGL context made current on an offscreen
// surface; nothing when no context can be made or made current.
using OpenGLRendererProbe = std::function<std::optional<QByteArray>()>;

// True for the names the software rasterisers give themselves ("llvmpipe
// (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer", ...).
bool isSoftwareRasteriser(const QByteArray& renderer);

// The choice for this environment. One of QtRendererVariables set (even
// empty: QT_QUICK_BACKEND="" names OpenGL) leaves it to Qt without a probe;
// otherwise software when no OpenGL context can be made or its renderer is
// a software rasteriser.
SceneGraphChoice chooseSceneGraph(const QProcessEnvironment& environment, const OpenGLRendererProbe& probe);

// The probe through Qt's platform: a context on an offscreen surface.
std::optional<QByteArray> probeOpenGLRenderer();
