// Builds the node tree of one host channel from its shape. Internal to hostsim.
#pragma once

#include <string>

#include "hostsim/node.h"
#include "hostsim/shape.h"

namespace hostsim {

// The channel node, named and labelled name, with its members and the layout's children.
Node& buildChannel(ObjectTable& objects, const std::string& name, const ChannelShape& shape);

}  // namespace hostsim
