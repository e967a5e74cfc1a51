/*
 * Loads a plug-in module, runs its entry points and prints what the factory says of itself and its
 * classes as aligned text on stdout. Control goes from InitDll to GetPluginFactory, through the
 * classes by index, then to ExitDll and the unload. Each description is fetched into a zeroed
 * record on the stack, and its fields are printed once the call has answered kResultOk. Load
 * errors and a missing factory go to stderr and into the exit status.
 */
#include "inspect.h"

#include <cstdio>

#include <conduvia/factory.h>

#include "console.h"
#include "exit_status.h"
#include "held.h"
#include "module_loader.h"
#include "resources.h"
#include "text.h"

namespace conduvia_host {

using namespace Korvane;

namespace {

// One "label  value" line; labels of a record's fields are indented under it.
void field(const std::string& label, const std::string& value) {
    // Pads the label to 14 columns, so "  cardinality" with its 13 characters leaves one space
    // before the value; a longer label is not cut but pushes its value to the right.
    std::printf("%-14s%s\n", label.c_str(), value.c_str());
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The result name is printed even when the factory refuses, so the answer itself shows; the fields
// follow only after kResultOk.
void printFactory(IPluginFactory& factory) {
    FactoryDescription description{};
    const tresult result = factory.fillFactoryDescription(&description);
    field("factory", resultName(result));
    if (result != kResultOk) return;
    field("  vendor", quoted(fieldText(description.vendorName)));
    field("  url", quoted(fieldText(description.vendorUrl)));
    field("  email", quoted(fieldText(description.vendorEmail)));
    field("  flags", format("0x%X", static_cast<unsigned>(description.factoryFlags)));
}

// The plain, extended and wide descriptions are asked for independently, so a class that fails one
// can still show the others. A factory without the interface gets a line that says so.
void printClass(IPluginFactory& factory, int32 index) {
    ClassDescription plain{};
    const tresult result = factory.fillClassDescription(index, &plain);
    field(format("class %d", static_cast<int>(index)), resultName(result));
    if (result == kResultOk) {
        field("  id", registryForm(plain.classId));
        field("  cardinality", format("%d", static_cast<int>(plain.classCardinality)));
        field("  category", quoted(fieldText(plain.classCategory)));
        field("  name", quoted(fieldText(plain.className)));
    }

    // The queried reference is held for the whole if/else and released at its end, once per class.
    if (auto factory2 = query<IPluginFactory2>(factory, IPluginFactory2_iid)) {
        ClassDescriptionEx ex{};
        if (factory2->fillClassDescriptionEx(index, &ex) == kResultOk)
            field("  extended", format("kind flags 0x%X, subcategories \"%s\", vendor \"%s\", version \"%s\", "
                                       "standard \"%s\"",
                                       static_cast<unsigned>(ex.classKindFlags),
                                       fieldText(ex.classSubcategories).c_str(), fieldText(ex.classVendor).c_str(),
                                       fieldText(ex.classVersion).c_str(), fieldText(ex.standardVersion).c_str()));
    } else {
        field("  extended", "(the factory has no IPluginFactory2)");
    }

    if (auto factory3 = query<IPluginFactory3>(factory, IPluginFactory3_iid)) {
        ClassDescriptionWide wide{};
        if (factory3->fillClassDescriptionWide(index, &wide) == kResultOk)
            field("  wide", format("name \"%s\", category \"%s\", vendor \"%s\", version \"%s\", standard \"%s\"",
                                   fieldText(wide.className).c_str(), fieldText(wide.classCategory).c_str(),
                                   fieldText(wide.classVendor).c_str(), fieldText(wide.classVersion).c_str(),
                                   fieldText(wide.standardVersion).c_str()));
    } else {
        field("  wide", "(the factory has no IPluginFactory3)");
    }
}

}  // namespace

int inspect(const std::string& modulePath) {
    field("module", modulePath);
    ModuleFile module(nativePath(modulePath));
    if (!module.loaded()) {
        std::fprintf(stderr, "conduvia-host: cannot load %s: %s\n", modulePath.c_str(), module.error().c_str());
        return static_cast<int>(ExitStatus::notLoaded);
    }
    // The first call gives the entry point, the second runs it. The answer is kept because ExitDll
    // is called only to match an InitDll that succeeded.
    const bool initialized = module.initDll()();
    field("InitDll", initialized ? "true" : "false");
    int status = 0;
    // Declared in the condition, so the factory is released when this if/else ends. That has to
    // come before ExitDll and the unload, as release runs code inside the module.
    if (Held<IPluginFactory> factory{module.getPluginFactory()()}) {
        printFactory(*factory);
        const int32 count = factory->classCount();
        field("classes", format("%d", static_cast<int>(count)));
        for (int32 index = 0; index < count; ++index) printClass(*factory, index);
    } else {
        // A null factory sets the status but does not return, so ExitDll, the unload and the
        // file's resources below still get their turn.
        std::fprintf(stderr, "conduvia-host: GetPluginFactory answered null\n");
        status = 1;
    }
    if (initialized) field("ExitDll", module.exitDll()() ? "true" : "false");
    module.unload();
    // Works from the path and not from the loaded module, so it can come after the unload.
    printFileResources(nativePath(modulePath));
    return status;
}

}  // namespace conduvia_host
