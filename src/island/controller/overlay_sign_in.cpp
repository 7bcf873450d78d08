/*
 * Runs the browser sign-in one attempt at a time. start() obtains a flow, opens its address and
 * arms a time-out; the browser's answer, the time-out or cancel() then decides what the island
 * shows. Delayed callbacks carry the attempt number they were created with and act only while it
 * equals attempt_ and the overlay's _auth_in_progress is set. Cancel and time-out both end in
 * back_to_welcome(), which drops the pending flow and its address.
 */
#include "island/controller/overlay_sign_in.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "app/auth/auth0_browser.h"
#include "app/auth/auth_flows.h"
#include "app/config/config.h"
#include "app/helpers/localization.h"
#include "base/guard.h"
#include "base/log.h"
#include "island/overlay_parts.h"
#include "island/transparent_overlay.h"
#include "platform/url_opener.h"

namespace stelvane {

OverlaySignIn& OverlaySignIn::of(TransparentOverlay& overlay) {
    return overlay.parts().sign_in();
}

OverlaySignIn::OverlaySignIn(TransparentOverlay& overlay) : QObject(nullptr), overlay_(overlay) {}

OverlaySignIn::~OverlaySignIn() {
    // The island is going (signed in, or the program ends): nothing of it waits on a code.
    if (!state_.empty()) remove_auth_flow(state_);
}

void OverlaySignIn::start() {
    const std::optional<AuthorizeRequest> request = begin_auth0_login(held_auth_notifier());
    // Failure returns before any field changes, so the number, address and time-out of an earlier
    // attempt stay as they were.
    if (!request) {
        QMessageBox::critical(&overlay_, QString::fromStdString(stelvane::tr("dialog.title_client")),
                              QString::fromStdString(stelvane::tr("dialog.login_start_failed",
                                                                  {{"port", std::to_string(DEFAULT_CALLBACK_PORT)}})));
        return;
    }
    // The new flow has replaced the one of an earlier attempt.
    url_ = request->url;
    state_ = request->state;
    // A new number disowns older callbacks: if attempt 1 is waiting and start() runs again,
    // attempt_ becomes 2 and the first time-out, still holding 1, returns without effect.
    const std::uint64_t attempt = ++attempt_;
    overlay_._auth_in_progress = true;
    overlay_.inject_island_event("set-reconnecting");
    print_line("[AUTH] Island en estado reconnecting mientras inicia sesión en el browser");
    // Never the URL: its query carries the state of the flow.
    log_info("[AUTH0] Abriendo login en navegador del sistema");
    // The opener may answer after this object is gone, hence the QPointer. The timer below needs
    // none: this is its context, so Qt drops it with the object.
    QPointer<OverlaySignIn> self(this);
    url_opener().open_url_watched(url_, [self, attempt](bool opened) {
        if (self) guarded("sign-in browser answer", [&] { self->on_browser_answer(attempt, opened); });
    });
    QTimer::singleShot(timeout_ms_, this,
                       [this, attempt] { guarded("sign-in time-out", [&] { on_timeout(attempt); }); });
}

void OverlaySignIn::on_browser_answer(std::uint64_t attempt, bool opened) {
    // A browser that did open needs no reaction; the attempt simply keeps waiting.
    if (attempt != attempt_ || !overlay_._auth_in_progress || opened) return;
    log_warning("[AUTH] No se pudo abrir el navegador del sistema; la isla ofrece la dirección para copiarla");
    // The attempt stays alive here, so the copied address can still be used until the time-out or
    // a cancel.
    overlay_.inject_island_event("set-sign-in-link", {{"url", url_}});
}

void OverlaySignIn::on_timeout(std::uint64_t attempt) {
    if (attempt != attempt_ || !overlay_._auth_in_progress) return;
    log_warning("[AUTH] El inicio de sesión no volvió en %s s; la isla vuelve a la bienvenida",
                {Json(timeout_ms_ / 1000)});
    // This must come first: it ends the attempt and injects set-session-closing ahead of the
    // timed-out event.
    back_to_welcome();
    overlay_.inject_island_event("sign-in:timed-out");
}

void OverlaySignIn::cancel() {
    if (!overlay_._auth_in_progress) return;
    print_line("[AUTH] Inicio de sesión cancelado desde la isla");
    back_to_welcome();
}

void OverlaySignIn::back_to_welcome() {
    // A later answer of this attempt (the browser's, the time-out) finds it over.
    ++attempt_;
    if (!state_.empty()) remove_auth_flow(state_);
    // An empty state_ keeps the destructor from removing the same flow again, and an empty url_
    // makes copy_link() return false.
    state_.clear();
    url_.clear();
    overlay_._auth_in_progress = false;
    overlay_.inject_island_event("set-session-closing");
}

bool OverlaySignIn::copy_link() {
    if (url_.empty()) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(QString::fromStdString(url_));
    log_info("[AUTH] Dirección de inicio de sesión copiada al portapapeles");
    return true;
}

void start_sign_in(TransparentOverlay& overlay) {
    OverlaySignIn::of(overlay).start();
}

}  // namespace stelvane
