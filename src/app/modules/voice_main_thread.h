#pragma once
// Hand-off of dictation callbacks to the user-interface thread. The speech
// platform calls its handlers on its own threads; transcripts must reach the
// pages on the thread where the Qt objects live. A queued signal of a relay
// object on the application's thread carries each call (a zero-delay timer
// started on a foreign thread would need an event loop there).
#include <QObject>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

namespace stelvane {

// One call carried through the queued signal: the function with its arguments
// already bound.
struct VoiceCall {
    std::function<void()> fn;
};

class VoiceRelay final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VoiceRelay)
public:
    explicit VoiceRelay(QObject* parent = nullptr);

signals:
    void invoke(stelvane::VoiceCall call);

private slots:
    // Relay's thread. An empty call is dropped; a failing one is reported as
    // an uncaught exception and the relay goes on.
    void handle(stelvane::VoiceCall call);
};

class VoiceMainDispatcher final {
public:
    VoiceMainDispatcher();
    ~VoiceMainDispatcher();
    VoiceMainDispatcher(const VoiceMainDispatcher&) = delete;
    VoiceMainDispatcher& operator=(const VoiceMainDispatcher&) = delete;

    // Any thread: the call runs later on the relay's thread, in posting order.
    void post(std::function<void()> fn);
    VoiceRelay* relay() const { return relay_.get(); }

private:
    std::unique_ptr<VoiceRelay> relay_;
};

// The process's one dispatcher, created on first call (from the user-interface
// thread in the program) and never replaced.
VoiceMainDispatcher& ensure_voice_main_dispatcher();

// Runs fn on the user-interface thread: at once when the caller is that thread
// or no application object exists (an exception then reaches the caller),
// otherwise queued through the relay, returning at once.
void dispatch_to_main(std::function<void()> fn);

template <class F, class A, class... More>
void dispatch_to_main(F&& fn, A&& arg, More&&... more) {
    dispatch_to_main(std::function<void()>(
        [fn = std::forward<F>(fn), args = std::make_tuple(std::forward<A>(arg), std::forward<More>(more)...)]() {
            std::apply(fn, args);
        }));
}

}  // namespace stelvane

Q_DECLARE_METATYPE(stelvane::VoiceCall)
