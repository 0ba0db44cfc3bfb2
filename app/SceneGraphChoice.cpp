/*
 * Settles the renderer in two steps: a set environment variable ends the matter at once, otherwise
 * the name reported by a live OpenGL context decides. The probe is passed in as a function, so
 * chooseSceneGraph makes no OpenGL call itself and runs the probe at most once.
 */
#include "app/SceneGraphChoice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

bool isSoftwareRasteriser(const QByteArray& renderer)
{
    // Mesa's gallium rasterisers and its older classic one; a layered driver
    // names the one below it ("zink ... (llvmpipe ...)").
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (renderer.toLower().contains(name))
            return true;
    return false;
}

SceneGraphChoice chooseSceneGraph(const QProcessEnvironment& environment, const OpenGLRendererProbe& probe)
{
    for (const char* variable : QtRendererVariables) {
        const QString name = QString::fromLatin1(variable);
        // With several variables set, the first in list order is the one the reason names.
        if (environment.contains(name))
            return {SceneGraphChoice::LeaveToQt,
                    QStringLiteral("as %1=\"%2\" asks").arg(name, environment.value(name))};
    }
    const std::optional<QByteArray> renderer = probe();
    if (!renderer)
        return {SceneGraphChoice::Software, QStringLiteral("software, no OpenGL context can be made")};
    const QString rendererName = QString::fromUtf8(*renderer);
    if (isSoftwareRasteriser(*renderer))
        return {SceneGraphChoice::Software,
                QStringLiteral("software, OpenGL would draw through the software rasteriser \"%1\"").arg(rendererName)};
    return {SceneGraphChoice::LeaveToQt, QStringLiteral("OpenGL through \"%1\"").arg(rendererName)};
}

std::optional<QByteArray> probeOpenGLRenderer()
{
    QOpenGLContext context;
    if (!context.create())
        return std::nullopt;
    QOffscreenSurface surface;
    // The context's actual format, after create(), keeps the surface compatible for makeCurrent.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return std::nullopt;
    const auto* name = context.functions()->glGetString(GL_RENDERER);
    // A null name becomes an empty text, which matches no rasteriser, so chooseSceneGraph then
    // leaves the choice to Qt.
    const QByteArray renderer(name ? reinterpret_cast<const char*>(name) : "");
    // Locals go in reverse order, surface before context, so the context lets go of it first.
    context.doneCurrent();
    return renderer;
}
