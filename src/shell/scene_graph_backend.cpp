/*
 * Asks OpenGL for its renderer through a temporary context and moves Qt Quick to software drawing
 * when the name is that of a software rasteriser. The choice must be made before the first Qt
 * Quick window is built, since the backend is fixed from then on. A failed probe gives an empty
 * name, which matches nothing and leaves the default backend.
 */
#include "shell/scene_graph_backend.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <cstdlib>

#include "base/log.h"
#include "base/text.h"

namespace stelvane {

namespace {

// A variable that is present but empty counts as not set.
bool set_in_environment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

std::string opengl_renderer() {
    QOpenGLContext context;
    if (!context.create()) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    // The text belongs to the driver, so it is copied while the context is still current;
    // glGetString may also return null.
    const auto* text = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string renderer = text ? text : "";
    context.doneCurrent();
    return renderer;
}

}  // namespace

bool is_software_gl_renderer(const std::string& renderer) {
    // Renderer texts carry further details, hence a lower-case substring search: "llvmpipe (LLVM,
    // 256 bits)" matches "llvmpipe".
    const std::string lower = unicode_lower(renderer);
    for (const char* name : {"llvmpipe", "softpipe", "software rasterizer", "swrast", "swiftshader", "gdi generic"}) {
        if (lower.find(name) != std::string::npos) return true;
    }
    return false;
}

std::string choose_scene_graph_backend() {
    if (set_in_environment("QT_QUICK_BACKEND") || set_in_environment("QSG_RHI_BACKEND")) return {};
    if (!QGuiApplication::instance()) return {};
    const std::string renderer = opengl_renderer();
    if (is_software_gl_renderer(renderer)) {
        QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
        log_info("[WEBENGINE] OpenGL por software (%s): las vistas web se dibujan sin OpenGL", {Json(renderer)});
    }
    return renderer;
}

}  // namespace stelvane
