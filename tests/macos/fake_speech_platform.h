/*
 * Lets a test play the microphone and the recogniser by hand and check the order of steps. The
 * platform passes its journal, tap slot and task to the objects it makes, so the test can still
 * reach them once the code under test owns those objects. feed() calls the installed tap and
 * deliver() calls the delegate, each on a new thread joined before it returns, so effects can be
 * checked at once. A callback must not wait for the test's thread, or the join never ends.
 */
#pragma once
// AVFoundation and Speech as the dictation tests play them. Every engine,
// request and task writes to one journal; the task holds its delegate weakly
// (as the framework may), and the test delivers recogniser callbacks and
// audio buffers from threads of its own.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "macos/mac_speech_engine.h"

namespace macos_test {

class Journal {
public:
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
    }
    // Gives a copy, so the caller can walk it without the lock while other threads add lines.
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    int count(const std::string& line) const {
        int n = 0;
        // lines() takes the lock itself; holding it here as well would deadlock, as std::mutex is
        // not recursive.
        for (const auto& l : lines())
            if (l == line) ++n;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct FakeBuffer final : stelvane::MacAudioBuffer {
    unsigned frames = 1024;
    double rate = 48000;
    unsigned frame_length() const override { return frames; }
    double sample_rate() const override { return rate; }
};

// How one engine behaves.
struct EngineSetup {
    double sample_rate = 48000;
    unsigned channels = 1;
    bool starts = true;
    // Passed on when starts is false; nullopt plays a failure that gives no reason.
    std::optional<std::string> error;
};

class FakeEngine final : public stelvane::MacAudioEngine {
public:
    // n numbers the journal lines, as in engine2 start; the tap slot belongs to the platform and
    // is shared by its engines.
    FakeEngine(int n, EngineSetup setup, std::shared_ptr<Journal> j,
               std::shared_ptr<std::function<void(const stelvane::MacAudioBuffer&)>> tap_slot)
        : n_(n), spec_(std::move(setup)), j_(std::move(j)), tap_slot_(std::move(tap_slot)) {}
    void reset() override { log("reset"); }
    stelvane::MacAudioFormat input_format() override {
        log("input_format");
        return {spec_.sample_rate, spec_.channels};
    }
    // The newest tap replaces the one in the slot, whichever engine put it there.
    void install_tap(int bus, unsigned size, std::function<void(const stelvane::MacAudioBuffer&)> block) override {
        log("install_tap " + std::to_string(bus) + " " + std::to_string(size));
        *tap_slot_ = std::move(block);
    }
    // Clears the shared slot, after which feed() finds no tap and returns false.
    void remove_tap(int bus) override {
        log("remove_tap " + std::to_string(bus));
        *tap_slot_ = nullptr;
    }
    void prepare() override { log("prepare"); }
    bool start(std::optional<std::string>* error) override {
        log("start");
        if (!spec_.starts) *error = spec_.error;
        return spec_.starts;
    }
    // Leaves the tap in place: feed() still reaches it until remove_tap().
    void stop() override { log("stop"); }

private:
    void log(const std::string& what) { j_->add("engine" + std::to_string(n_) + " " + what); }
    int n_;
    EngineSetup spec_;
    std::shared_ptr<Journal> j_;
    std::shared_ptr<std::function<void(const stelvane::MacAudioBuffer&)>> tap_slot_;
};

class FakeRequest final : public stelvane::MacRecognitionRequest {
public:
    explicit FakeRequest(std::shared_ptr<Journal> j) : j_(std::move(j)) {}
    void set_should_report_partial_results(bool on) override {
        j_->add(std::string("request partials ") + (on ? "on" : "off"));
    }
    bool responds_to_task_hint() override { return true; }
    void set_task_hint(int hint) override { j_->add("request hint " + std::to_string(hint)); }
    void append_audio_buffer(const stelvane::MacAudioBuffer&) override { j_->add("request append"); }
    void end_audio() override { j_->add("request end_audio"); }

private:
    std::shared_ptr<Journal> j_;
};

class FakeTask final : public stelvane::MacRecognitionTask {
public:
    std::weak_ptr<stelvane::MacRecognitionDelegate> delegate;
    bool cancelled = false;
    bool knows_cancel = true;
    std::optional<std::string> err = std::string("Error Domain=kAFAssistantErrorDomain Code=1110");

    bool responds_to_is_cancelled() override { return knows_cancel; }
    bool is_cancelled() override { return cancelled; }
    std::optional<std::string> error() override { return err; }

    // The framework's thread calls the delegate, when it is still there.
    template <class F>
    bool deliver(F&& call) {
        bool reached = false;
        std::thread framework([&] {
            // The lock keeps the delegate alive for the length of the call; if it is gone already,
            // nothing is called and the result is false.
            if (auto d = delegate.lock()) {
                call(*d);
                reached = true;
            }
        });
        // The lambda holds references to locals, so the thread has to end first. An exception that
        // leaves call would end the program, not reach the test.
        framework.join();
        return reached;
    }
};

class FakeRecognizer final : public stelvane::MacSpeechRecognizer {
public:
    FakeRecognizer(bool available, std::shared_ptr<Journal> j, std::shared_ptr<FakeTask> task)
        : available_(available), j_(std::move(j)), task_(std::move(task)) {}
    bool is_available() override { return available_; }
    std::shared_ptr<stelvane::MacRecognitionTask> start_task(
        std::shared_ptr<stelvane::MacRecognitionRequest>,
        std::weak_ptr<stelvane::MacRecognitionDelegate> delegate) override {
        j_->add("recognizer start_task");
        // A second start replaces the delegate, as all recognisers of one platform share this
        // task. The request is not kept.
        task_->delegate = delegate;
        return task_;
    }

private:
    bool available_;
    std::shared_ptr<Journal> j_;
    std::shared_ptr<FakeTask> task_;
};

class FakeSpeechPlatform final : public stelvane::MacSpeechPlatform {
public:
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::vector<EngineSetup> engines;  // one per attempt; the last repeats
    bool has_recognizer = true;
    bool available = true;
    std::shared_ptr<FakeTask> task = std::make_shared<FakeTask>();
    // Made once and filled or emptied in place, so engines and feed() look at the same function.
    std::shared_ptr<std::function<void(const stelvane::MacAudioBuffer&)>> tap =
        std::make_shared<std::function<void(const stelvane::MacAudioBuffer&)>>();
    int made = 0;
    bool capture = true;
    // An empty list means no devices; nullopt makes the query throw.
    std::optional<std::vector<stelvane::MacCaptureDevice>> discovery = std::vector<stelvane::MacCaptureDevice>{};
    std::optional<std::vector<stelvane::MacCaptureDevice>> all_audio = std::vector<stelvane::MacCaptureDevice>{};

    std::unique_ptr<stelvane::MacAudioEngine> make_engine() override {
        ++made;
        journal->add("make_engine " + std::to_string(made));
        // made is already at least 1, so the index cannot go below 0: with two setups, attempts 1,
        // 2 and 3 take entries 0, 1 and 1.
        const EngineSetup setup =
            engines.empty() ? EngineSetup{} : engines[std::min<std::size_t>(made, engines.size()) - 1];
        return std::make_unique<FakeEngine>(made, setup, journal, tap);
    }
    std::shared_ptr<stelvane::MacSpeechRecognizer> make_recognizer(const std::string& locale) override {
        journal->add("make_recognizer " + locale);
        if (!has_recognizer) return nullptr;
        return std::make_shared<FakeRecognizer>(available, journal, task);
    }
    std::shared_ptr<stelvane::MacRecognitionRequest> make_request() override {
        journal->add("make_request");
        return std::make_shared<FakeRequest>(journal);
    }
    bool capture_available() override { return capture; }
    std::vector<stelvane::MacCaptureDevice> discovery_devices() override {
        if (!discovery) throw std::runtime_error("no discovery session");
        return *discovery;
    }
    std::vector<stelvane::MacCaptureDevice> audio_devices() override {
        if (!all_audio) throw std::runtime_error("no devices");
        return *all_audio;
    }

    // The audio engine's thread delivers one buffer to the installed tap.
    bool feed(double rate = 48000) {
        // A copy, so a tap that removes itself during the call does not destroy the function being
        // run.
        auto block = *tap;
        if (!block) return false;
        FakeBuffer buffer;
        buffer.rate = rate;
        // The buffer lives on this stack frame, so the tap must not keep a reference to it after
        // returning.
        std::thread audio([&] { block(buffer); });
        audio.join();
        return true;
    }
};

}  // namespace macos_test
