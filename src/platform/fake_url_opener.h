#pragma once
// Test stand-in for the system browser: records every URL it is asked to
// open, answers a chosen result and may run a test's action for each URL.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/url_opener.h"

namespace stelvane {

class FakeUrlOpener final : public UrlOpener {
public:
    using Action = std::function<void(const std::string& url)>;

    explicit FakeUrlOpener(bool answer = true) : answer_(answer) {}

    bool open_url(const std::string& url) override;

    void set_answer(bool answer);
    void set_action(Action action);
    std::vector<std::string> urls() const;

private:
    mutable std::mutex mutex_;
    bool answer_;
    Action action_;
    std::vector<std::string> urls_;
};

}  // namespace stelvane
