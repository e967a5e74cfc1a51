/*
 * Describes the sections of a channel. The modifiers work on a copy and return it, so they can be
 * chained and a shared description stays unchanged, and the standard layout lists its six section
 * kinds in a fixed order.
 */
#include "hostsim/shape.h"

namespace hostsim {

Section Section::named(std::string newName) const {
    Section copy = *this;
    copy.name = std::move(newName);
    return copy;
}

Section Section::withNullName() const {
    Section copy = *this;
    // Only the flag is set; the copy keeps its stored name.
    copy.nullName = true;
    return copy;
}

std::vector<Section> ChannelShape::standardLayout() {
    return {Section::of(SectionKind::inserts),     Section::of(SectionKind::sends),
            Section::of(SectionKind::foldbacks),   Section::of(SectionKind::directRouting),
            Section::of(SectionKind::inputFilter), Section::of(SectionKind::panner)};
}

}  // namespace hostsim
