// The idle service: the host's idle loop and its clock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <conduvia/host.h>

#include "object.h"

namespace hostsim {

// Legal but hostile orders of the idle service: it runs the handler from inside the module's own
// add and remove calls, once per outermost call.
enum class IdleOrder {
    plain,
    idleInAdd,     // onIdle after the handler is added, before returning
    idleInRemove,  // onIdle before the handler is removed
};

// Stands for IHostIdleService. Handlers have set semantics and take no reference; tick() is the
// host's idle loop, and the clock moves only when a test sets it. Logged: queryInterface,
// addIdleHandler, removeIdleHandler, currentTime.
class IdleService final : public Com<Korvane::IHostIdleService> {
public:
    IdleService(ObjectTable& objects, std::string label) : Com(objects, std::move(label)) {}

    tresult addIdleHandler(Korvane::IIdleHandler* handler) noexcept override;
    tresult removeIdleHandler(Korvane::IIdleHandler* handler) noexcept override;
    uint32 currentTime() noexcept override;

    void setClock(uint32 now) noexcept { clock_ = now; }
    // Wraps around like the host's 32-bit clock.
    void advanceClock(uint32 delta) noexcept { clock_ += delta; }
    uint32 clock() const noexcept { return clock_; }
    // Calls onIdle on each handler registered when the tick starts, skipping one removed meanwhile.
    void tick();
    void setOrder(IdleOrder order) noexcept { order_ = order; }
    // Long runs: an entry is forgotten once its handler is removed (like the hub's records).
    void setKeepHistory(bool keep) noexcept { keepHistory_ = keep; }

    std::size_t handlerCount() const;
    bool isRegistered(const Korvane::IIdleHandler* handler) const;
    // Handlers registered now, as text ("#2").
    std::vector<std::string> handlers() const;
    int addCalls() const noexcept { return addCalls_; }
    int removeCalls() const noexcept { return removeCalls_; }

private:
    void* findInterface(const TUID& iid) noexcept override;
    // Entries stay once seen, so indices survive re-entrant calls; since orders registrations.
    struct Entry {
        Korvane::IIdleHandler* handler;
        bool active;
        std::size_t since;
    };
    Entry* find(const Korvane::IIdleHandler* handler);
    std::vector<std::size_t> activeInOrder() const;

    void callBack(IdleOrder wanted, Korvane::IIdleHandler* handler) noexcept;

    std::vector<Entry> entries_;
    IdleOrder order_ = IdleOrder::plain;
    bool keepHistory_ = true;
    std::vector<std::size_t> free_;  // slots of forgotten entries
    bool callingBack_ = false;
    std::size_t nextOrder_ = 0;
    uint32 clock_ = 0;
    int addCalls_ = 0;
    int removeCalls_ = 0;
};

}  // namespace hostsim
