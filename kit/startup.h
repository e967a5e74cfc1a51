// The module's start-up and teardown in the host's order, one step at a time, with each step's
// answer told to the caller as it comes:
//   start:    load, InitDll, GetPluginFactory, makeInstance, queryInterface(IConduvia), initialize
//   teardown: terminate, release of the component, release of the factory, ExitDll, unload
// Every caller that drives the module (the kit's session, tests, tools, benchmarks) starts it here
// and keeps only what is its own: its checks, its narration, its state. Each step is undone only
// when it was done, so a start that stopped half way tears down cleanly. Independent of any test
// framework. One thread, like the host it stands for.
#pragma once

#include <functional>
#include <optional>

#include <conduvia/conduvia.h>

#include "module_loader.h"

namespace conduvia_kit {

enum class Step {
    load,              // the module file loaded with its three entry points
    initDll,           // InitDll answered true
    getPluginFactory,  // GetPluginFactory answered a factory
    makeInstance,      // makeInstance(Conduvia class, IPluginBase) answered S_OK and an object
    queryInterface,    // the component answered IConduvia with S_OK
    initialize,        // initialize(context) answered S_OK; S_FALSE is "not initialised"
    terminate,         // terminate answered S_OK
    releaseComponent,  // the service's and the component's references given back
    releaseFactory,    // the factory's reference given back
    exitDll,           // ExitDll answered true
    unload,            // the module file unloaded
};

// What initialize and terminate answer when no component is there to call: E_UNEXPECTED.
inline constexpr Korvane::tresult kNoComponent = static_cast<Korvane::tresult>(0x8000FFFF);

// "InitDll", "makeInstance", ...: the step as a report names it.
const char* stepName(Step step) noexcept;

struct StepAnswer {
    Step step;
    bool succeeded;
    // The answer of makeInstance, queryInterface, initialize and terminate; S_OK for the others.
    Korvane::tresult result = Korvane::kResultOk;
    // What makeInstance or queryInterface wrote to its out pointer, also when it failed (the
    // start-up takes it only with S_OK); null for the other steps.
    const void* out = nullptr;
};

class Startup {
public:
    using IConduvia = Korvane::Kep::Pellacor::IConduvia;
    // Told after every step, with its answer; the Startup's accessors already show the step's
    // outcome. May be empty.
    using Listener = std::function<void(const StepAnswer&)>;

    // The module from its file: start() reports the load first, finish() unloads it last.
    explicit Startup(ModuleFile file, Listener listener = {});
    // A module linked into the program, or a file the caller keeps loaded: no load, no unload.
    explicit Startup(EntryPoints entry, Listener listener = {});
    // finish().
    ~Startup();
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;

    // The whole start-up: startModule, makeComponent and initialize(context). Stops at the first
    // step that fails and leaves what was done for finish(). True when every step succeeded; an
    // initialize that answered otherwise leaves the component made and usable.
    bool start(Korvane::FUnknown* context);
    // load (from a file), InitDll, GetPluginFactory. True when the factory is there.
    bool startModule();
    // makeInstance and queryInterface(IConduvia). True when the service is there; needs the factory.
    bool makeComponent();
    // The component's initialize; its answer, or kNoComponent.
    Korvane::tresult initialize(Korvane::FUnknown* context);
    // The component's terminate; its answer, or kNoComponent.
    Korvane::tresult terminate();
    // terminate, when the component was made or initialized since the last terminate (unless
    // terminateFirst is false: a host that lets the component go without it); then the service's
    // and the component's references. The factory stays: makeComponent may follow.
    void releaseComponent(bool terminateFirst = true);
    // The whole teardown: releaseComponent, the factory, ExitDll when InitDll answered true, and
    // unload when the Startup loaded the file. A second call does nothing.
    void finish();

    // A host cut short: every reference is given up unreleased, neither terminate nor ExitDll is
    // called, and the file, when the Startup loaded it, is unloaded. finish() then does nothing.
    void abandon();

    // The file when the Startup loaded it (it stays after the unload, not loaded()); else null.
    const ModuleFile* file() const noexcept { return file_ ? &*file_ : nullptr; }
    // Borrowed; valid until finish(), or releaseComponent() for the component and the service.
    Korvane::IPluginFactory* factory() const noexcept { return factory_.get(); }
    Korvane::IPluginBase* component() const noexcept { return component_.get(); }
    IConduvia* service() const noexcept { return service_.get(); }

private:
    bool tell(Step step, bool succeeded, Korvane::tresult result = Korvane::kResultOk, const void* out = nullptr);

    std::optional<ModuleFile> file_;
    EntryPoints entry_;
    Listener listener_;
    bool initDone_ = false;
    bool terminateDue_ = false;
    Korvane::Owned<Korvane::IPluginFactory> factory_;
    Korvane::Owned<Korvane::IPluginBase> component_;
    Korvane::Owned<IConduvia> service_;
};

}  // namespace conduvia_kit
