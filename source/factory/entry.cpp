// The module's three exported entry points. The host calls them from one thread at a time.
// Guarded by tests/module/factory_test.cpp, module_file_test.cpp, startup_test.cpp and
// tests/dllfile/exports_test.cpp.
#include <new>

#include "component/component.h"
#include "factory/classdescription.h"
#include "factory/pluginfactory.h"
#include "platform/export.h"

namespace Korvane {

// InitDll calls minus ExitDll calls; not clamped.
int32 gModuleInitCount = 0;

namespace {
void moduleStartUp() noexcept {}
// gComponent holds no reference, so the singleton is only forgotten, never released, here.
void moduleShutDown() noexcept { Conduvia::gComponent = nullptr; }
}  // namespace

}  // namespace Korvane

using namespace Korvane;

extern "C" CONDUVIA_EXPORT bool InitDll() {
    if (++gModuleInitCount == 1) moduleStartUp();
    return true;
}

extern "C" CONDUVIA_EXPORT bool ExitDll() {
    int32 count = --gModuleInitCount;
    if (count == 0) {
        moduleShutDown();
        return true;
    }
    return count > 0;
}

// Returns the factory's main interface with one reference for the caller; null without memory.
extern "C" CONDUVIA_EXPORT IPluginFactory* GetPluginFactory() {
    if (gFactoryInstance) {
        gFactoryInstance->addRef();  // the live factory, with a new reference the caller owns
        return gFactoryInstance;
    }
    auto* factory = new (std::nothrow) CPluginFactory(conduviaFactoryDescription());
    if (!factory) return nullptr;
    gFactoryInstance = factory;
    factory->addClass(&conduviaClassDescription(), &Conduvia::Component::createInstance, nullptr);
    return factory;
}
