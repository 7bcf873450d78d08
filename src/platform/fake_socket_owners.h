#pragma once
// Test stand-in for the socket owner lookup: every connection belongs to the
// one uid set (or to nobody known), and each question is counted.
#include <atomic>
#include <optional>

#include "platform/socket_owners.h"

namespace stelvane {

class FakeSocketOwners final : public SocketOwners {
public:
    explicit FakeSocketOwners(std::optional<unsigned> uid) : uid_(uid.value_or(0)), known_(uid.has_value()) {}

    std::optional<unsigned> owner(const TcpEndpoint&, const TcpEndpoint&) const override {
        ++questions_;
        if (!known_) return std::nullopt;
        return uid_.load();
    }
    void set(std::optional<unsigned> uid) {
        known_ = uid.has_value();
        uid_ = uid.value_or(0);
    }
    int questions() const { return questions_.load(); }

private:
    std::atomic<unsigned> uid_;
    std::atomic<bool> known_;
    mutable std::atomic<int> questions_{0};
};

}  // namespace stelvane
