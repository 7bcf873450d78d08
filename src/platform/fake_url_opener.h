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
    // Recorded apart from open_url, with its own answer (false unless set).
    bool open_in_default_browser(const std::string& url) override;

    void set_answer(bool answer);
    void set_browser_answer(bool answer);
    void set_action(Action action);
    std::vector<std::string> urls() const;
    std::vector<std::string> browser_urls() const;

private:
    mutable std::mutex mutex_;
    bool answer_;
    bool browser_answer_ = false;
    Action action_;
    std::vector<std::string> urls_;
    std::vector<std::string> browser_urls_;
};

}  // namespace stelvane
