// The host context given to initialize, and the fault modes of what it hands out.
#pragma once

#include <array>

#include <conduvia/host.h>

#include "object.h"

namespace hostsim {

// How a query or getService answers.
enum class Availability {
    present,  // S_OK and the object with one reference
    absent,   // E_NOINTERFACE and null
    garbage,  // S_FALSE (non-zero) and a non-null bogus pointer: proves non-zero is taken as no object
};

enum class Service { instanceRegistry, objectDirectory, changeHub, idleService };

class ChangeHub;
class IdleService;
class InstanceRegistry;
class MixerNode;
class ObjectDirectory;

// The services a context hands out with getService; owned by the Host, as the context is.
struct ProvidedServices {
    InstanceRegistry* registry = nullptr;
    ObjectDirectory* directory = nullptr;
    ChangeHub* hub = nullptr;
    IdleService* idle = nullptr;
};

// Stands for the host context (FUnknown, answers IHostServiceProvider). Owned by the Host; the
// module keeps the IHostServiceProvider reference process-wide, so a context is the one object
// that is expected to outlive its Host (see Object). Logged: queryInterface, getService.
class Context final : public Com<Korvane::IHostServiceProvider> {
public:
    Context(ObjectTable& objects, std::string label) : Com(objects, std::move(label)) {}

    // What getService hands out; the Host sets it once, before the module sees the context.
    void provide(const ProvidedServices& services) noexcept { provided_ = services; }
    // How queryInterface answers IHostServiceProvider.
    void setProvider(Availability availability) noexcept { provider_ = availability; }
    // How getService answers for one service; every service starts present.
    void setService(Service service, Availability availability) noexcept {
        services_[static_cast<std::size_t>(service)] = availability;
    }

    tresult queryInterface(const TUID& iid, void** obj) noexcept override;
    tresult getService(const TUID& iid, void** obj) noexcept override;

private:
    void* findInterface(const TUID& iid) noexcept override;

    ProvidedServices provided_;
    Availability provider_ = Availability::present;
    std::array<Availability, 4> services_{Availability::present, Availability::present, Availability::present,
                                          Availability::present};
};

// Stands for the instance registry. lookupInstance answers non-zero (a value whose low 32 bits
// are zero, so a truncating caller sees no) for plug-ins hostsim built and did not mark unknown.
// Logged: queryInterface, lookupInstance.
class InstanceRegistry final : public Com<Korvane::IInstanceRegistry> {
public:
    InstanceRegistry(ObjectTable& objects, std::string label) : Com(objects, std::move(label)) {}
    void setRefuseAll(bool refuse) noexcept { refuseAll_ = refuse; }

    Korvane::uint64 lookupInstance(Korvane::IPlugInstance* instance) noexcept override;

private:
    void* findInterface(const TUID& iid) noexcept override;
    bool refuseAll_ = false;
};

// Stands for the object directory: findObject("KEP Mixer", any flags) gives the mixer node,
// borrowed; every other name gives null. Logged: queryInterface, findObject.
class ObjectDirectory final : public Com<Korvane::IHostObjectDirectory> {
public:
    ObjectDirectory(ObjectTable& objects, std::string label) : Com(objects, std::move(label)) {}
    // The node findObject("KEP Mixer") gives; the Host sets it once.
    void setMixer(MixerNode& mixer) noexcept { mixer_ = &mixer; }
    // Without a mixer node findObject answers null for "KEP Mixer" too.
    void setMixerPresent(bool present) noexcept { mixerPresent_ = present; }

    Korvane::IHostNode* findObject(const char* name, int32 flags) noexcept override;

private:
    void* findInterface(const TUID& iid) noexcept override;
    MixerNode* mixer_ = nullptr;
    bool mixerPresent_ = true;
};

}  // namespace hostsim
