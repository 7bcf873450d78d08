#include "shell/startup.h"

#include <QIcon>
#include <QMessageBox>
#include <QSurfaceFormat>
#include <filesystem>
#include <memory>

#include "app/helpers/localization.h"
#include "app/helpers/widget_config.h"
#include "app/storage/user_storage.h"
#include "base/log.h"
#include "island/transparent_overlay.h"
#include "shell/app_icons.h"
#include "shell/bundle_launcher.h"
#include "shell/error_log.h"
#include "shell/guarded_application.h"
#include "shell/island_environment.h"
#include "shell/legacy_migration.h"
#include "shell/process_environment.h"
#include "shell/sigint_quit.h"
#include "shell/single_instance.h"
#include "shell/webengine_flags.h"

namespace stelvane {

namespace {

std::string py_bool(bool value) {
    return value ? "True" : "False";
}

void set_application_icon() {
    const std::string icon_path = _app_icon_path();
    print_line("[APP_ICON] Configurando icono: " + icon_path);
    const bool present = std::filesystem::exists(icon_path);
    print_line("[APP_ICON] Existe: " + py_bool(present));
    if (!present) {
        print_line("[APP_ICON] ✗ Error: Archivo de icono no encontrado");
        return;
    }
    const QIcon icon(QString::fromStdString(icon_path));
    if (icon.isNull()) {
        print_line("[APP_ICON] ✗ Error: Icono de aplicación es nulo");
        return;
    }
    QApplication::setWindowIcon(icon);
    print_line("[APP_ICON] ✓ Icono de aplicación establecido");
    std::string sizes;
    for (const QSize& s : icon.availableSizes()) {
        if (!sizes.empty()) sizes += ", ";
        sizes += std::to_string(s.width()) + "x" + std::to_string(s.height());
    }
    print_line("[APP_ICON] Tamaños disponibles: [" + sizes + "]");
}

// Argument storage for the application object, which keeps argc/argv for
// its whole life.
struct ArgumentVector {
    explicit ArgumentVector(const std::vector<std::string>& args) : strings(args) {
        for (std::string& s : strings) pointers.push_back(s.data());
        pointers.push_back(nullptr);
        argc = static_cast<int>(strings.size());
    }
    std::vector<std::string> strings;
    std::vector<char*> pointers;
    int argc = 0;
};

}  // namespace

std::vector<std::string> prepare_process(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    args = _apply_target_flag(args);
    set_process_arguments(args);
    _apply_packaged_markers();
    ensure_bundle_launcher();
    _apply_default_environment();
    _migrate_legacy_windows_state();
    _setup_error_log();
    _configure_webengine_runtime();
    set_config_path_provider([] { return _widget_config_path(&_config_dir); });
    init_language();
    return args;
}

int run_application(const std::vector<std::string>& args) {
    // Outlive the application object (declared first, destroyed last).
    auto arguments = std::make_unique<ArgumentVector>(args);
    std::unique_ptr<GuardedApplication> app;
    std::unique_ptr<SingleInstanceGuard> single_instance;
    std::unique_ptr<stelvane::TransparentOverlay> overlay;
    try {
        const ProcessMarkers markers = process_markers();
        log_info("App iniciando frozen=%s _MEIPASS=%s",
                 {Json(markers.frozen), markers.meipass ? Json(*markers.meipass) : Json(nullptr)});

        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QSurfaceFormat surface_fmt;
        surface_fmt.setSwapInterval(1);
        QSurfaceFormat::setDefaultFormat(surface_fmt);

        app = std::make_unique<GuardedApplication>(arguments->argc, arguments->pointers.data());
        app->setQuitOnLastWindowClosed(false);
        install_sigint_quit(app.get());

        single_instance = acquire_single_instance(_raise_primary_window);
        if (!single_instance) {
            print_line(
                "[SINGLE_INSTANCE] Otra instancia ya está en ejecución; señalada para traer al frente. Saliendo.");
            return 0;
        }
        SingleInstanceGuard* guard = single_instance.get();
        QObject::connect(app.get(), &QCoreApplication::aboutToQuit, guard, [guard] { guard->release(); });

        QCoreApplication::setApplicationName("Stelvane");
        QGuiApplication::setApplicationDisplayName("Stelvane Desktop");
        QCoreApplication::setOrganizationName("Stelvane");
        QCoreApplication::setOrganizationDomain("stelvane.app");
        set_application_icon();

        // The island overlay serves its page itself. Which island opens is the
        // stored session's call: the welcome island without a usable token.
        const bool welcome_mode = !user_storage().get_jwt() || user_storage().is_token_expired();
        overlay = std::make_unique<stelvane::TransparentOverlay>(welcome_mode, stelvane::make_island_environment());
        overlay->show();
        QObject::connect(app.get(), &QCoreApplication::aboutToQuit, app.get(), [&overlay] { overlay.reset(); });

        const int code = app->exec();
        overlay.reset();
        single_instance.reset();
        return code;
    } catch (...) {
        const std::string text = current_exception_text();
        log_exception("Fatal error: %s", {Json(text)});
        logging_flush();
        if (app) {
            QMessageBox::critical(nullptr, QString::fromStdString(tr("dialog.fatal_title")),
                                  QString::fromStdString(tr("dialog.fatal_body", {{"error", text}})));
        } else {
            print_err_line("Fatal error: " + text);
        }
        return 1;
    }
}

}  // namespace stelvane
