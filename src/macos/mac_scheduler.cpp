#include "macos/mac_scheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <stdexcept>

#include "base/guard.h"

namespace stelvane {

namespace {

class QtTimer final : public MacTimer {
public:
    QtTimer(int ms, std::function<void()> fn) : timer_(new QTimer()) {
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, timer_, [fn = std::move(fn)] { guarded("macOS timer", fn); });
        timer_->start(ms);
    }
    // The owner may go from inside the timer's own callback (a failure
    // handler that drops the backend): the timer object goes later.
    ~QtTimer() override {
        timer_->stop();
        timer_->deleteLater();
    }
    void cancel() override { timer_->stop(); }

private:
    QTimer* timer_;
};

class QtScheduler final : public MacScheduler {
public:
    void single_shot(int ms, std::function<void()> fn) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) throw std::runtime_error("no application object");
        QTimer::singleShot(ms, app, [fn = std::move(fn)] { guarded("macOS timer", fn); });
    }
    std::unique_ptr<MacTimer> start_timer(int ms, std::function<void()> fn) override {
        return std::make_unique<QtTimer>(ms, std::move(fn));
    }
    void post(std::function<void()> fn) override {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) throw std::runtime_error("no application object");
        // A queued call is safe from a thread without a Qt event loop, where
        // a zero-delay timer would never fire.
        if (!QMetaObject::invokeMethod(
                app, [fn = std::move(fn)] { guarded("macOS hand-off", fn); }, Qt::QueuedConnection)) {
            throw std::runtime_error("cannot post to the user-interface thread");
        }
    }
};

}  // namespace

std::shared_ptr<MacScheduler> qt_mac_scheduler() {
    static const std::shared_ptr<MacScheduler> scheduler = std::make_shared<QtScheduler>();
    return scheduler;
}

}  // namespace stelvane
