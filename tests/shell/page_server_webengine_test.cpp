// ctest: RESOURCE_LOCK port_8000
// ctest: TIMEOUT 120
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "shell/page_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace stelvane {

namespace {

// A page whose scripts are ES modules: the engine runs them only when they
// arrive with a JavaScript content type, so the title proves the MIME types.
TEST(PageServerInWebEngine, PageWithModuleScriptsLoads) {
    TempDir web;
    web.write("index.html",
              "<!doctype html><html><head>"
              "<script type=\"module\" src=\"/main.mjs\"></script>"
              "<script type=\"module\" src=\"/app.js?v=2\"></script>"
              "<link rel=\"stylesheet\" href=\"/style.css\">"
              "</head><body><img src=\"/pic.svg\"></body></html>");
    web.write("lib.js",
              "export function mark(x) { window.marks = (window.marks || []).concat([x]); "
              "document.title = window.marks.slice().sort().join('+'); }");
    web.write("main.mjs", "import { mark } from './lib.js'; mark('mjs');");
    web.write("app.js", "import { mark } from './lib.js'; mark('js');");
    web.write("style.css", "body { background: #123456; }");
    web.write("pic.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
    web.write("plain.txt", "export const nope = 1;");

    auto [server, port] = start_http_server(web.path());
    QWebEngineView view;
    view.resize(320, 240);
    view.show();
    QElapsedTimer timer;
    timer.start();
    view.load(QUrl(QString("http://127.0.0.1:%1/index.html").arg(port)));
    ASSERT_TRUE(wait_until([&] { return view.title() == "js+mjs"; }, 30000)) << view.title().toStdString();
    // Loads through one serving thread without stalling on spare connections.
    EXPECT_LT(timer.elapsed(), 10000);

    // A module served with a non-script type is refused by the engine.
    web.write("bad.html",
              "<!doctype html><script type=\"module\">import('/plain.txt')"
              ".then(() => document.title = 'ran', () => document.title = 'refused');</script>");
    view.load(QUrl(QString("http://127.0.0.1:%1/bad.html").arg(port)));
    ASSERT_TRUE(wait_until([&] { return view.title() == "refused" || view.title() == "ran"; }, 30000));
    EXPECT_EQ(view.title(), "refused");
    server->shutdown();
}

}  // namespace

}  // namespace stelvane
