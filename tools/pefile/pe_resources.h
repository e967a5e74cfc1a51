// The resource tree of a PE image, flattened to its leaves: type / name / language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe_file.h"

namespace dllfile {

// A resource type or name: a number, or a UTF-16 text when isText.
struct ResourceName {
    bool isText = false;
    std::uint16_t id = 0;
    std::u16string text;

    bool operator==(const ResourceName&) const = default;
};

inline ResourceName resourceId(std::uint16_t id) { return {false, id, {}}; }
inline ResourceName resourceText(std::u16string text) { return {true, 0, std::move(text)}; }

inline constexpr std::uint16_t kResourceVersion = 16;
inline constexpr std::uint16_t kResourceRcData = 10;
inline constexpr std::uint16_t kResourceManifest = 24;

struct Resource {
    ResourceName type;
    ResourceName name;
    std::uint16_t language = 0;
    std::uint32_t codePage = 0;
    Bytes data;  // points into the PeFile it was read from
};

// Every leaf in directory order; nullopt with a reason when the tree is malformed.
std::optional<std::vector<Resource>> readResources(const PeFile& file, std::string& error);

std::string describe(const ResourceName& name);

}  // namespace dllfile
