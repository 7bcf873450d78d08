#pragma once
// Test stand-in for the speech platform. It plays the recogniser: each language
// tag gets a scripted outcome (compiles, compiles with a bad status, refuses to
// be built, fails to compile, with or without a platform error code), the
// session's start and stop can fail or block, and a test fires hypotheses,
// results and the session's end on a thread of the "platform", as the real one
// calls its handlers. Like the real session, stopping fires Completed.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech_runtime.h"

namespace stelvane {

class FakeSpeechRuntime final : public SpeechRuntime {
public:
    struct LanguageScript {
        enum class Kind { Compiles, CreateFails, CompileFails } kind = Kind::Compiles;
        SpeechResultStatus status = SpeechResultStatus::Success;  // compile status when it compiles
        std::optional<std::int32_t> code;                         // error code of a failure
        std::optional<std::string> current_language;              // what the recogniser reports
    };
    static LanguageScript compiles(std::optional<std::string> current_language = std::nullopt);
    static LanguageScript compiles_with(SpeechResultStatus status);
    static LanguageScript create_fails(std::optional<std::int32_t> code = std::nullopt);
    static LanguageScript compile_fails(std::optional<std::int32_t> code = std::nullopt);

    // What the session's start does.
    enum class StartScript { Succeeds, PlatformError, OtherError, Blocks };

    FakeSpeechRuntime();
    ~FakeSpeechRuntime() override;

    void load_speech_types() override;
    std::shared_ptr<SpeechRecognizer> create_recognizer(const std::optional<std::string>& language_tag) override;
    bool launch_uri(const std::string& uri) override;

    // Scripting (before or between starts). Keys of languages are compared as
    // given; the system entry is scripted with nullopt.
    void script_language(const std::optional<std::string>& tag, LanguageScript script);
    void script_other_languages(LanguageScript script);  // default: compiles with TopicLanguageNotSupported
    void fail_load(bool fail);
    void script_start(StartScript script, std::optional<std::int32_t> code = std::nullopt);
    void fail_session_stop(bool fail);
    void fail_stop_recognition(bool fail);
    void fail_launch(bool fail);
    void block_compile(bool block);  // compile waits until released
    void release_blocked();          // lets every blocked call go on

    // Observations.
    std::vector<std::optional<std::string>> created() const;  // recogniser requests, in order
    int session_starts() const;
    int session_stops() const;
    int stop_recognitions() const;
    std::vector<std::string> launched() const;
    int hypothesis_handlers() const;  // handlers currently registered on the last recogniser
    int result_handlers() const;      // on the last session
    bool blocked_call_waiting() const;

    // Firing on a platform thread (joined before returning); answers the number
    // of handlers that ran.
    int fire_hypothesis(const std::optional<std::string>& text);
    int fire_result(const std::optional<SpeechResult>& result);
    int fire_completed(SpeechResultStatus status);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace stelvane
