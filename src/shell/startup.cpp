#include "shell/startup.h"

#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QSurfaceFormat>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "app/auth/auth_flows.h"
#include "app/auth/auth_notifier.h"
#include "app/auth/callback_server.h"
#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "app/helpers/widget_config.h"
#include "app/modules/stream_capture_folders.h"
#include "app/storage/user_storage.h"
#include "base/guard.h"
#include "base/log.h"
#include "island/controller/island_refs.h"
#include "island/transparent_overlay.h"
#include "macos/mac_app_ops.h"
#include "macos/mac_capture_exclusion.h"
#include "macos/macos_app_identity.h"
#include "platform/folders.h"
#include "shell/app_icons.h"
#include "shell/auth_handoff.h"
#include "shell/bundle_launcher.h"
#include "shell/error_log.h"
#include "shell/guarded_application.h"
#include "shell/jwt_expiry.h"
#include "shell/legacy_migration.h"
#include "shell/private_files.h"
#include "shell/process_environment.h"
#include "shell/scene_graph_backend.h"
#include "shell/sigint_quit.h"
#include "shell/single_instance.h"
#include "shell/web_windows_setup.h"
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

// The islands still open when the loop ends go before the application object.
void close_islands() {
    set_current_auth_window(nullptr);
    // Collected first: an island takes its menus (top-level widgets too) with it.
    QList<QPointer<TransparentOverlay>> islands;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* island = qobject_cast<TransparentOverlay*>(widget)) islands.append(island);
    }
    for (const QPointer<TransparentOverlay>& island : islands) delete island.data();
}

}  // namespace

std::vector<std::string> prepare_process(int argc, char** argv) {
    // Before anything is written: the streamer's files are theirs alone.
    keep_new_files_private();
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
    _restrict_private_files();
    return args;
}

int run_application(const std::vector<std::string>& args) {
    // Outlive the application object (declared first, destroyed last).
    auto arguments = std::make_unique<ArgumentVector>(args);
    std::unique_ptr<GuardedApplication> app;
    std::unique_ptr<SingleInstanceGuard> single_instance;
    std::unique_ptr<AuthNotifier> auth_notifier;
    // Before the notifier goes: no server may still hold it.
    struct ReleaseNotifier {
        ~ReleaseNotifier() {
            (void)stop_global_callback_server();
            set_auth_notifier(nullptr);
        }
    } release_notifier;
    try {
        const ProcessMarkers markers = process_markers();
        log_info("App iniciando frozen=%s _MEIPASS=%s",
                 {Json(markers.frozen), markers.meipass ? Json(*markers.meipass) : Json(nullptr)});

        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        QSurfaceFormat surface_fmt;
        surface_fmt.setSwapInterval(1);
        QSurfaceFormat::setDefaultFormat(surface_fmt);

        app = std::make_unique<GuardedApplication>(arguments->argc, arguments->pointers.data());
        // Before the first web view: decides how Qt Quick draws them.
        (void)choose_scene_graph_backend();
        apply_macos_activation_policy(system_mac_app_ops().get());
        // AppKit's sharing type where there is AppKit (nullptr elsewhere).
        if (std::shared_ptr<MacWindowOps> ops = system_mac_window_ops())
            set_capture_exclusion(std::make_shared<MacCaptureExclusion>(std::move(ops)));
        app->setQuitOnLastWindowClosed(false);
        QObject::connect(app.get(), &QCoreApplication::aboutToQuit, app.get(),
                         [] { guarded("about to quit", [] { _stop_callback_server_on_exit(); }); });
        install_sigint_quit(app.get());

        SingleInstanceAcquisition acquired = acquire_single_instance(_raise_primary_window);
        using Outcome = SingleInstanceAcquisition::Outcome;
        if (acquired.outcome == Outcome::Raised) {
            print_line(
                "[SINGLE_INSTANCE] Otra instancia ya está en ejecución; señalada para traer al frente. Saliendo.");
            return 0;
        }
        if (acquired.outcome != Outcome::Primary) {
            // Never a second island beside one this launch cannot rule out.
            const std::string text =
                acquired.outcome == Outcome::NoSafeFolder
                    ? tr("dialog.single_instance_unsafe_folder", {{"folder", acquired.folder.toStdString()}})
                    : tr("dialog.single_instance_not_answering",
                         {{"pid", acquired.holder_pid > 0 ? std::to_string(acquired.holder_pid) : std::string("?")}});
            print_line("[SINGLE_INSTANCE] " + text);
            QMessageBox::critical(nullptr, QString::fromStdString(tr("dialog.title_app")),
                                  QString::fromStdString(text));
            return 1;
        }
        single_instance = std::move(acquired.guard);
        // Only the holder of the guard may judge capture folders: any left
        // now belong to a run that was killed, and hold stream audio.
        remove_stale_stream_capture_folders();
        // Connected second: the callback server has stopped by the time it runs.
        SingleInstanceGuard* guard = single_instance.get();
        QObject::connect(app.get(), &QCoreApplication::aboutToQuit, guard, [guard] { guard->release(); });

        auth_notifier = std::make_unique<AuthNotifier>();
        set_auth_notifier(auth_notifier.get());
        if (!start_global_callback_server(auth_notifier.get())) {
            QMessageBox::critical(nullptr, QString::fromStdString(tr("dialog.title_app")),
                                  QString::fromStdString(tr("dialog.login_server_start_failed",
                                                            {{"port", std::to_string(DEFAULT_CALLBACK_PORT)}})));
            return 1;
        }
        // Only now: a busy port reported on the notifier while starting reaches no handler.
        connect_sign_in_handlers(auth_notifier.get());

        QCoreApplication::setApplicationName("Stelvane");
        QGuiApplication::setApplicationDisplayName("Stelvane Desktop");
        // The installed menu entry (packaging/app.stelvane.Desktop.desktop).
        QGuiApplication::setDesktopFileName("app.stelvane.Desktop");
        QCoreApplication::setOrganizationName("Stelvane");
        QCoreApplication::setOrganizationDomain("stelvane.app");
        apply_macos_bundle_identity(system_mac_app_ops().get());
        set_application_icon();
        setup_web_windows();

        // Decided from the stored token alone, without a network call.
        bool show_auth = false;
        if (user_storage().user_exists()) {
            const std::optional<std::string> jwt = user_storage().get_jwt();
            if (is_jwt_expired(jwt)) {
                print_line("[AUTH] JWT expirado, borrando sesión y mostrando login");
                (void)user_storage().clear_user_data();
                show_auth = true;
            }
        } else {
            show_auth = true;
        }
        if (show_auth) {
            print_line("Iniciando flujo de autenticación (island welcome)...");
            // The name macOS shows, once the welcome island's window is up.
            QTimer::singleShot(1000, app.get(),
                               [] { guarded("macOS name", [] { update_macos_name(system_mac_app_ops().get()); }); });
        }
        open_island(show_auth);

        const int code = app->exec();
        close_islands();
        // The island's stop runs off the UI thread and would not finish before
        // the exit: no ffmpeg and no stream audio may stay behind.
        end_all_stream_captures();
        single_instance.reset();
        return code;
    } catch (...) {
        const std::string text = current_exception_text();
        log_exception("Fatal error: %s", {Json(text)});
        logging_flush();
        if (app) {
            close_islands();
            end_all_stream_captures();
            QMessageBox::critical(nullptr, QString::fromStdString(tr("dialog.fatal_title")),
                                  QString::fromStdString(tr("dialog.fatal_body", {{"error", text}})));
        } else {
            print_err_line("Fatal error: " + text);
        }
        return 1;
    }
}

}  // namespace stelvane
