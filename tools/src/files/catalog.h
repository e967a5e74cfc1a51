// The parameter identifiers a plug-in can name, as the public interfaces define them. The program
// walks these to print a channel's table and checks script steps against them.
#pragma once

#include <span>
#include <string>

#include <conduvia/ichannel.h>

namespace conduvia_host {

using Korvane::uint32;
using Korvane::uint64;

// One parameter family: a single identifier, or `instances` consecutive ones (sends, direct-routing
// outputs, foldbacks) of which the channel has as many as its derived count `countId` says.
struct ParameterFamily {
    uint32 id;
    const char* name;  // the identifier's name in the interfaces, without its leading k
    uint32 instances;  // 0 for a single parameter
    uint32 countId;    // derived identifier holding the channel's number of instances, or 0
};

// A read-only value the channel answers from its own fields.
struct DerivedValue {
    uint32 id;
    const char* name;
    const char* meaning;
};

std::span<const ParameterFamily> parameterFamilies();
std::span<const DerivedValue> derivedValues();

// The family identifier id belongs to, or null.
const ParameterFamily* familyOf(uint32 id);
const DerivedValue* derivedValue(uint32 id);
bool isKnownIdentifier(uint32 id);
// "Volume", "SendVolume 3" (instances counted from 1), "MixerGain"; "?" for an unknown identifier.
std::string identifierName(uint32 id);

// "strip", "sends" … for one group bit; "0x…" for anything else.
std::string groupName(uint64 group);

}  // namespace conduvia_host
