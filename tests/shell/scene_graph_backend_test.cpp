// The scene graph choice for the web views: software only on a software OpenGL.
#include <gtest/gtest.h>

#include <QQuickWindow>
#include <string>

#include "shell/scene_graph_backend.h"
#include "support/env_guard.h"

using namespace stelvane;

// Checks the classification of OpenGL renderer names on a table, then the choice that follows from
// it. The scene graph backend is process-wide, so the later tests compare it with the value read
// just before the call, not with a fixed default.
TEST(SceneGraphBackend, TellsSoftwareRasterisersFromGpus) {
    struct Case {
        const char* renderer;
        bool software;
    };
    // The AMD entry names LLVM yet is a GPU, so "LLVM" alone must not decide. An empty name counts
    // as not software.
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa X11 SWRAST", true},
        {"Google SwiftShader", true},
        {"GDI Generic", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"virgl", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
}

TEST(SceneGraphBackend, LeavesAnExplicitChoiceAlone) {
    EnvGuard env;
    env.set("QT_QUICK_BACKEND", "opengl");
    const QString before = QQuickWindow::sceneGraphBackend();
    // An empty result here means that no renderer name was reported and the backend stayed
    // untouched.
    EXPECT_EQ(choose_scene_graph_backend(), "");
    EXPECT_EQ(QQuickWindow::sceneGraphBackend(), before);
}

TEST(SceneGraphBackend, FollowsTheRendererThePlatformReports) {
    EnvGuard env;
    // Either variable could be set on the machine running the test, so both are cleared first.
    env.unset("QT_QUICK_BACKEND");
    env.unset("QSG_RHI_BACKEND");
    const QString before = QQuickWindow::sceneGraphBackend();
    const std::string renderer = choose_scene_graph_backend();
    // Under the test display (Xvfb) OpenGL is Mesa's llvmpipe: the switch is made.
    if (is_software_gl_renderer(renderer)) {
        EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QStringLiteral("software")) << renderer;
    } else {
        EXPECT_EQ(QQuickWindow::sceneGraphBackend(), before) << renderer;
    }
}
