/*
 * Plays a speech platform from scripts, so its callers can be tested without a real recogniser.
 * Runtime, recognisers and sessions share one State behind one mutex: the test writes scripts and
 * failure flags into it, and calls count themselves there before they fail or block. Creating a
 * recogniser picks the script for its language and drops earlier handlers; the recogniser and its
 * session then register new ones. The fire methods copy those handlers under the lock and run them
 * on a separate thread after letting it go.
 */
#include "platform/fake_speech_runtime.h"

#include <functional>
#include <thread>

namespace stelvane {

// Held by shared_ptr in the runtime and in each recogniser and session, so it stays valid for
// whichever of them lives longest.
struct FakeSpeechRuntime::State {
    mutable std::mutex mutex;
    std::condition_variable released_cv;
    // Never set back to false: after the first release, later calls scripted to block pass
    // straight through.
    bool released = false;
    int blocked_waiting = 0;

    // An empty key is a language of its own here: the request made without a tag.
    std::map<std::optional<std::string>, LanguageScript> languages;
    // Used for any tag that has no entry in languages.
    LanguageScript other = compiles_with(SpeechResultStatus::TopicLanguageNotSupported);
    bool fail_load = false;
    StartScript start = StartScript::Succeeds;
    std::optional<std::int32_t> start_code;
    bool fail_session_stop = false;
    bool fail_stop_recognition = false;
    bool fail_launch = false;
    bool block_compile = false;

    std::vector<std::optional<std::string>> created;
    int session_starts = 0;
    int session_stops = 0;
    int stop_recognitions = 0;
    std::vector<std::string> launched;

    // Shared by hypothesis and result handlers and never reset, so a token is not used twice.
    // Removing a handler with a token from before the maps were cleared therefore does nothing,
    // and cannot hit a newer handler.
    SpeechHandlerToken next_token = 1;
    // Handlers of the most recent recogniser and session.
    std::map<SpeechHandlerToken, HypothesisHandler> hypothesis;
    std::map<SpeechHandlerToken, ResultHandler> results;
    // These have no token and cannot be removed singly; creating the next recogniser clears them.
    std::vector<CompletedHandler> completed;

    // Blocks the calling (worker) thread until the test releases it.
    void wait_released(std::unique_lock<std::mutex>& lock) {
        // The caller must hold the lock. Waiting gives it up, which lets the test read
        // blocked_waiting and call release_blocked meanwhile; it is held again on return.
        ++blocked_waiting;
        released_cv.wait(lock, [&] { return released; });
        --blocked_waiting;
    }
};

namespace {

using State = FakeSpeechRuntime::State;

// Runs body on a thread other than the caller's, as platform callbacks arrive, yet returns only
// when it is done, so a test can check the effects at once. Call it without the state lock: a
// handler that adds or removes handlers would otherwise deadlock against the waiting caller. An
// exception leaving body ends the program.
void run_on_platform_thread(const std::function<void()>& body) {
    std::thread platform(body);
    platform.join();
}

class FakeSession final : public SpeechContinuousSession {
public:
    explicit FakeSession(std::shared_ptr<State> state) : state_(std::move(state)) {}

    SpeechHandlerToken add_result_handler(ResultHandler handler) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const SpeechHandlerToken token = state_->next_token++;
        state_->results[token] = std::move(handler);
        return token;
    }
    void remove_result_handler(SpeechHandlerToken token) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->results.erase(token);
    }
    void add_completed_handler(CompletedHandler handler) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->completed.push_back(std::move(handler));
    }
    void start() override {
        std::unique_lock<std::mutex> lock(state_->mutex);
        // Counted before the script is played, so a start that throws or is still blocked already
        // shows in session_starts.
        ++state_->session_starts;
        switch (state_->start) {
            case FakeSpeechRuntime::StartScript::Succeeds:
                return;
            case FakeSpeechRuntime::StartScript::PlatformError:
                throw SpeechPlatformError("StartAsync failed", state_->start_code);
            case FakeSpeechRuntime::StartScript::OtherError:
                throw std::logic_error("session in a bad state");
            case FakeSpeechRuntime::StartScript::Blocks:
                state_->wait_released(lock);
                return;
        }
    }
    void stop() override {
        // The handlers are copied out so that they run after the lock is released; they may call
        // back into the session or the runtime.
        std::vector<CompletedHandler> completed;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            ++state_->session_stops;
            // A failed stop is counted but reports no completion, since the throw comes before the
            // handlers are copied.
            if (state_->fail_session_stop) throw SpeechPlatformError("StopAsync failed", -2147418113);
            completed = state_->completed;
        }
        // The platform reports the end of a session it was asked to stop as well.
        run_on_platform_thread([&] {
            for (auto& h : completed) h(SpeechResultStatus::Success);
        });
    }

private:
    std::shared_ptr<State> state_;
};

class FakeRecognizer final : public SpeechRecognizer {
public:
    FakeRecognizer(std::shared_ptr<State> state, FakeSpeechRuntime::LanguageScript script)
        : state_(std::move(state)), script_(std::move(script)) {}

    SpeechResultStatus compile_constraints() override {
        // A unique_lock, because the wait has to be able to unlock it.
        std::unique_lock<std::mutex> lock(state_->mutex);
        // Blocking comes first, so a blocked compile still ends in its scripted failure or status
        // once released.
        if (state_->block_compile) state_->wait_released(lock);
        if (script_.kind == FakeSpeechRuntime::LanguageScript::Kind::CompileFails) {
            throw SpeechPlatformError("CompileConstraintsAsync failed", script_.code);
        }
        return script_.status;
    }
    std::optional<std::string> current_language_tag() override { return script_.current_language; }
    std::shared_ptr<SpeechContinuousSession> continuous_session() override {
        // Made on first use and then kept, so handlers, start and stop all go to the same session
        // object.
        if (!session_) session_ = std::make_shared<FakeSession>(state_);
        return session_;
    }
    SpeechHandlerToken add_hypothesis_handler(HypothesisHandler handler) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const SpeechHandlerToken token = state_->next_token++;
        state_->hypothesis[token] = std::move(handler);
        return token;
    }
    void remove_hypothesis_handler(SpeechHandlerToken token) override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->hypothesis.erase(token);
    }
    void stop_recognition() override {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The attempt counts even when it is scripted to fail.
        ++state_->stop_recognitions;
        if (state_->fail_stop_recognition) throw SpeechPlatformError("StopRecognitionAsync failed");
    }

private:
    std::shared_ptr<State> state_;
    FakeSpeechRuntime::LanguageScript script_;
    std::shared_ptr<SpeechContinuousSession> session_;
};

}  // namespace

FakeSpeechRuntime::LanguageScript FakeSpeechRuntime::compiles(std::optional<std::string> current_language) {
    LanguageScript s;
    s.current_language = std::move(current_language);
    return s;
}

FakeSpeechRuntime::LanguageScript FakeSpeechRuntime::compiles_with(SpeechResultStatus status) {
    LanguageScript s;
    s.status = status;
    return s;
}

// The failure shows in create_recognizer, before there is a recogniser; compile_fails lets
// creation succeed and throws from compile_constraints.
FakeSpeechRuntime::LanguageScript FakeSpeechRuntime::create_fails(std::optional<std::int32_t> code) {
    LanguageScript s;
    s.kind = LanguageScript::Kind::CreateFails;
    s.code = code;
    return s;
}

FakeSpeechRuntime::LanguageScript FakeSpeechRuntime::compile_fails(std::optional<std::int32_t> code) {
    LanguageScript s;
    s.kind = LanguageScript::Kind::CompileFails;
    s.code = code;
    return s;
}

FakeSpeechRuntime::FakeSpeechRuntime() : state_(std::make_shared<State>()) {}

// Wakes threads still blocked in a start or compile so that they can finish and be joined. They go
// on using the state through the shared_ptr of their session or recogniser.
FakeSpeechRuntime::~FakeSpeechRuntime() {
    release_blocked();
}

void FakeSpeechRuntime::load_speech_types() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->fail_load) throw std::runtime_error("speech projection module not found");
}

std::shared_ptr<SpeechRecognizer> FakeSpeechRuntime::create_recognizer(const std::optional<std::string>& tag) {
    LanguageScript script;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Recorded before the script is looked up, so created lists failed attempts too, in the
        // order they were tried.
        state_->created.push_back(tag);
        const auto it = state_->languages.find(tag);
        script = it == state_->languages.end() ? state_->other : it->second;
        if (script.kind == LanguageScript::Kind::CreateFails) {
            // Thrown before the handlers are cleared: a failed creation leaves those of the
            // previous recogniser in place.
            throw SpeechPlatformError("SpeechRecognizer could not be created", script.code);
        }
        // A new recogniser starts with no handlers; the observations follow it.
        state_->hypothesis.clear();
        state_->results.clear();
        state_->completed.clear();
    }
    // The recogniser gets its own copy of the script, so scripting the language again affects only
    // recognisers created later. The failure and blocking flags are read from the state at each
    // call and do affect existing ones.
    return std::make_shared<FakeRecognizer>(state_, script);
}

bool FakeSpeechRuntime::launch_uri(const std::string& uri) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Recorded before the failure check, so a refused launch is seen as well.
    state_->launched.push_back(uri);
    if (state_->fail_launch) throw SpeechPlatformError("Launcher unavailable");
    return true;
}

void FakeSpeechRuntime::script_language(const std::optional<std::string>& tag, LanguageScript script) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Replaces an earlier script for the same tag.
    state_->languages[tag] = std::move(script);
}

void FakeSpeechRuntime::script_other_languages(LanguageScript script) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->other = std::move(script);
}

void FakeSpeechRuntime::fail_load(bool fail) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fail_load = fail;
}

void FakeSpeechRuntime::script_start(StartScript script, std::optional<std::int32_t> code) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->start = script;
    // Only the PlatformError script uses the code; for the others it is stored and ignored.
    state_->start_code = code;
}

void FakeSpeechRuntime::fail_session_stop(bool fail) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fail_session_stop = fail;
}

void FakeSpeechRuntime::fail_stop_recognition(bool fail) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fail_stop_recognition = fail;
}

void FakeSpeechRuntime::fail_launch(bool fail) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fail_launch = fail;
}

void FakeSpeechRuntime::block_compile(bool block) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->block_compile = block;
}

void FakeSpeechRuntime::release_blocked() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
    // Wakes every waiter, as a start and a compile may be blocked at the same time.
    state_->released_cv.notify_all();
}

std::vector<std::optional<std::string>> FakeSpeechRuntime::created() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->created;
}

int FakeSpeechRuntime::session_starts() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->session_starts;
}

int FakeSpeechRuntime::session_stops() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->session_stops;
}

int FakeSpeechRuntime::stop_recognitions() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stop_recognitions;
}

std::vector<std::string> FakeSpeechRuntime::launched() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->launched;
}

// Lets a test check that handlers were removed: two added and one removed gives 1, and a new
// recogniser brings it back to 0.
int FakeSpeechRuntime::hypothesis_handlers() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(state_->hypothesis.size());
}

int FakeSpeechRuntime::result_handlers() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return static_cast<int>(state_->results.size());
}

// Lets a test wait until the worker has really reached the blocking call before it goes on, for
// instance to time out or cancel.
bool FakeSpeechRuntime::blocked_call_waiting() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->blocked_waiting > 0;
}

// Returns how many handlers were called, so 0 tells the test that nobody was listening. Token
// order makes them run in the order they were added.
int FakeSpeechRuntime::fire_hypothesis(const std::optional<std::string>& text) {
    std::vector<HypothesisHandler> handlers;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Works on a copy: a handler removed while this round runs is still called in it, and one
        // added meanwhile waits for the next.
        for (auto& [token, h] : state_->hypothesis) handlers.push_back(h);
    }
    run_on_platform_thread([&] {
        for (auto& h : handlers) h(text);
    });
    return static_cast<int>(handlers.size());
}

// An empty result is passed on as it is, which lets a test try an event that carries no result.
int FakeSpeechRuntime::fire_result(const std::optional<SpeechResult>& result) {
    std::vector<ResultHandler> handlers;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        for (auto& [token, h] : state_->results) handlers.push_back(h);
    }
    run_on_platform_thread([&] {
        for (auto& h : handlers) h(result);
    });
    return static_cast<int>(handlers.size());
}

// Unlike a stop, this reports an end the session was not asked for, with any status; it changes no
// counter and leaves the handlers registered, so it can be fired again.
int FakeSpeechRuntime::fire_completed(SpeechResultStatus status) {
    std::vector<CompletedHandler> handlers;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        handlers = state_->completed;
    }
    run_on_platform_thread([&] {
        for (auto& h : handlers) h(status);
    });
    return static_cast<int>(handlers.size());
}

}  // namespace stelvane
