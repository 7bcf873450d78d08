#pragma once
// Which scene graph draws the web views. Qt Quick puts every frame of a web
// page on screen; on a machine whose OpenGL is a software rasteriser (Mesa's
// llvmpipe or softpipe, Windows' GDI Generic: virtual machines, remote
// desktops, a virtual X server) its OpenGL scene graph pushes each frame
// through that emulated GPU, on the user-interface thread and the
// rasteriser's threads, and a busy chat feed falls behind by seconds. The software scene graph draws the same
// frames several times cheaper there. A real GPU keeps the OpenGL one.
#include <string>

namespace stelvane {

// True for the GL_RENDERER text of a software rasteriser.
bool is_software_gl_renderer(const std::string& renderer);

// After the application object exists and before the first web view: asks the
// platform's OpenGL for its renderer and switches Qt Quick to its software
// scene graph when that renderer is a software one. An explicit choice in
// QT_QUICK_BACKEND or QSG_RHI_BACKEND is left alone. Returns the renderer text
// it saw (empty when it did not look or OpenGL was not available).
std::string choose_scene_graph_backend();

}  // namespace stelvane
