// The callees a host loop is about to call, taken before the first call so that a callee may
// register or unregister meanwhile. The first kInline sit in the object itself: the hub's, the
// idle service's and the gain property's loops allocate nothing for as many callees, as the loops
// of a real-time host do (the real-time suite runs them inside its real-time context).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace hostsim {

template <class T>
class DueList {
public:
    static constexpr std::size_t kInline = 32;

    void push(const T& value) {
        if (spill_.empty() && size_ < kInline) {
            held_[size_++] = value;
            return;
        }
        if (spill_.empty()) spill_.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(size_));
        spill_.push_back(value);
    }
    T* begin() noexcept { return spill_.empty() ? held_.data() : spill_.data(); }
    T* end() noexcept { return spill_.empty() ? held_.data() + size_ : spill_.data() + spill_.size(); }
    // In the order of key(value).
    template <class Key>
    void sortBy(Key key) {
        std::sort(begin(), end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    }

private:
    std::array<T, kInline> held_{};
    std::size_t size_ = 0;
    std::vector<T> spill_;
};

}  // namespace hostsim
