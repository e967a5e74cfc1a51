/*
 * Walks a module through start-up and teardown, passing each step's outcome to the listener
 * through tell(). Three holders keep the factory, component and service references, while two
 * flags remember whether a terminate and an ExitDll are still owed. Teardown reads only this
 * state, so it can follow a start that stopped at any step. State is updated before tell()
 * wherever a listener could read it through the accessors.
 */
#include "startup.h"

#include <utility>

namespace conduvia_kit {

using namespace Korvane;

const char* stepName(Step step) noexcept {
    switch (step) {
        case Step::load:
            return "load";
        case Step::initDll:
            return "InitDll";
        case Step::getPluginFactory:
            return "GetPluginFactory";
        case Step::makeInstance:
            return "makeInstance";
        case Step::queryInterface:
            return "queryInterface";
        case Step::initialize:
            return "initialize";
        case Step::terminate:
            return "terminate";
        case Step::releaseComponent:
            return "release of the component";
        case Step::releaseFactory:
            return "release of the factory";
        case Step::exitDll:
            return "ExitDll";
        case Step::unload:
            return "unload";
    }
    // Reached only by a value that is no enumerator; leaving out a default label lets a compiler
    // warn about a missing step.
    return "?";
}

Startup::Startup(ModuleFile file, Listener listener) : file_(std::move(file)), listener_(std::move(listener)) {}

Startup::Startup(EntryPoints entry, Listener listener) : entry_(entry), listener_(std::move(listener)) {}

Startup::~Startup() { finish(); }

bool Startup::tell(Step step, bool succeeded, tresult result, const void* out) {
    if (listener_) listener_({step, succeeded, result, out});
    return succeeded;
}

bool Startup::start(FUnknown* context) { return startModule() && makeComponent() && initialize(context) == kResultOk; }

bool Startup::startModule() {
    if (file_) {
        // The file was already opened when the ModuleFile was constructed; only the outcome is
        // reported here.
        if (!tell(Step::load, file_->loaded())) return false;
        entry_ = file_->entryPoints();
    }
    initDone_ = entry_.initDll && entry_.initDll();
    if (!tell(Step::initDll, initDone_)) return false;
    // The holder adopts the returned reference without an addRef of its own, so one release
    // settles it.
    factory_.reset(entry_.getPluginFactory());
    return tell(Step::getPluginFactory, static_cast<bool>(factory_));
}

bool Startup::makeComponent() {
    if (!factory_) return false;
    void* made = nullptr;
    const tresult result = factory_->makeInstance(&kConduviaClassId, &IPluginBase_iid, &made);
    if (result == kResultOk) component_.reset(static_cast<IPluginBase*>(made));
    // A component that was made is owed a terminate even if queryInterface fails next or
    // initialize is never called.
    terminateDue_ = static_cast<bool>(component_);
    if (!tell(Step::makeInstance, static_cast<bool>(component_), result, made)) return false;
    void* found = nullptr;
    const tresult answered = component_->queryInterface(Kep::Pellacor::IConduvia_iid, &found);
    if (answered == kResultOk) service_.reset(static_cast<IConduvia*>(found));
    return tell(Step::queryInterface, static_cast<bool>(service_), answered, found);
}

tresult Startup::initialize(FUnknown* context) {
    if (!component_) return kNoComponent;
    const tresult result = component_->initialize(context);
    // Set whatever the answer, so a failed initialize is still followed by terminate. It also
    // renews the debt when initialize is called again after a terminate.
    terminateDue_ = true;
    tell(Step::initialize, result == kResultOk, result);
    return result;
}

tresult Startup::terminate() {
    if (!component_) return kNoComponent;
    const tresult result = component_->terminate();
    terminateDue_ = false;
    tell(Step::terminate, result == kResultOk, result);
    return result;
}

void Startup::releaseComponent(bool terminateFirst) {
    if (terminateDue_ && terminateFirst) terminate();
    // Also drops the debt when the caller chose to skip terminate, so a later finish() does not
    // make up for it.
    terminateDue_ = false;
    if (!component_) return;
    service_.reset();
    component_.reset();
    tell(Step::releaseComponent, true);
}

void Startup::finish() {
    releaseComponent();
    if (factory_) {
        factory_.reset();
        tell(Step::releaseFactory, true);
    }
    if (initDone_) {
        initDone_ = false;
        // ExitDll comes after the last release, because releasing runs code of the module, and
        // before entry_ is cleared, because the call goes through it.
        tell(Step::exitDll, entry_.exitDll());
    }
    entry_ = {};
    if (file_ && file_->loaded()) {
        file_->unload();
        tell(Step::unload, true);
    }
}

void Startup::abandon() {
    // The holders must be empty before the unload: a release from their destructors would
    // otherwise call into code that is no longer mapped.
    static_cast<void>(service_.abandon());
    static_cast<void>(component_.abandon());
    static_cast<void>(factory_.abandon());
    terminateDue_ = false;
    initDone_ = false;
    entry_ = {};
    if (file_ && file_->loaded()) {
        file_->unload();
        tell(Step::unload, true);
    }
}

}  // namespace conduvia_kit
