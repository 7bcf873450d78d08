#include "app/modules/voice_main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <mutex>

#include "base/guard.h"

namespace stelvane {

VoiceRelay::VoiceRelay(QObject* parent) : QObject(parent) {
    qRegisterMetaType<VoiceCall>("stelvane::VoiceCall");
    // Automatic connection: an emission from another thread becomes a queued
    // call on the relay's thread, delivered in emission order.
    connect(this, &VoiceRelay::invoke, this, &VoiceRelay::handle);
}

void VoiceRelay::handle(VoiceCall call) {
    if (!call.fn) return;
    guarded("voice relay", call.fn);
}

VoiceMainDispatcher::VoiceMainDispatcher() : relay_(std::make_unique<VoiceRelay>()) {}

VoiceMainDispatcher::~VoiceMainDispatcher() = default;

void VoiceMainDispatcher::post(std::function<void()> fn) {
    emit relay_->invoke(VoiceCall{std::move(fn)});
}

namespace {
std::mutex& dispatcher_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
// Lives for the rest of the process, like the application's own globals; never
// destroyed, so a late post from a platform thread at exit finds it intact.
VoiceMainDispatcher* dispatcher = nullptr;
}  // namespace

VoiceMainDispatcher& ensure_voice_main_dispatcher() {
    std::lock_guard<std::mutex> lock(dispatcher_mutex());
    if (dispatcher) return *dispatcher;
    dispatcher = new VoiceMainDispatcher();
    // Created on the calling thread; moved so that emissions land on the
    // user-interface thread even when a worker created it.
    if (QCoreApplication* app = QCoreApplication::instance()) dispatcher->relay()->moveToThread(app->thread());
    return *dispatcher;
}

void dispatch_to_main(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    ensure_voice_main_dispatcher().post(std::move(fn));
}

}  // namespace stelvane
