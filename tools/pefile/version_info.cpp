/*
 * Decodes a version resource block into its fixed fields, string tables and translation values.
 * parseNode first builds the whole tree of nodes; readVersionInfo then checks the root's key and
 * the size of its value, and picks out the children it knows by key, passing over others. Node
 * values are views into the block, so its bytes must stay alive until decoding ends.
 */
#include "version_info.h"

namespace dllfile {

namespace {

constexpr std::size_t kFixedInfoSize = 52;
constexpr std::uint16_t kTextValue = 1;

// Rounds up to a multiple of four: 38 becomes 40, and 40 stays 40.
std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One node of the block: length, value length, type, key, value, children, each
// 32-bit aligned relative to the block start.
struct Node {
    std::u16string key;
    std::uint16_t type = 0;
    Bytes value;
    std::vector<Node> children;
};

// Parses the node at start with its children, and on success sets next to the node's unaligned
// end. The root has depth 0, so the limit of 3 just admits root, StringFileInfo, string table and
// string.
bool parseNode(Bytes block, std::size_t start, std::size_t& next, Node& node, std::string& error, int depth) {
    if (depth > 3) {
        error = "version block nested too deep";
        return false;
    }
    if (!block.has(start, 6)) {
        error = "version node header truncated";
        return false;
    }
    std::size_t length = block.u16(start);
    std::size_t valueLength = block.u16(start + 2);
    node.type = block.u16(start + 4);
    std::size_t end = start + length;
    if (length < 6 || !block.has(start, length)) {
        error = "version node length runs past its parent";
        return false;
    }
    std::size_t at = start + 6;
    for (;; at += 2) {
        if (at + 2 > end) {
            error = "version node key not terminated";
            return false;
        }
        char16_t c = static_cast<char16_t>(block.u16(at));
        if (c == 0) break;
        node.key += c;
    }
    at = align4(at + 2);
    // The value length of a text node counts 16-bit units, otherwise bytes: a length of 5 means 10
    // bytes for type 1. In the check below, at > end has to come first, because end - at is
    // unsigned and would wrap.
    std::size_t valueBytes = node.type == kTextValue ? valueLength * 2 : valueLength;
    if (at > end || valueBytes > end - at) {
        error = "version node value runs past the node";
        return false;
    }
    node.value = block.slice(at, valueBytes);
    at = align4(at + valueBytes);
    while (at < end) {
        Node child;
        std::size_t after = 0;
        // The slice begins at 0 and not at the child, which keeps alignment relative to the block
        // start, and it stops at this node's end, so a child cannot reach past its parent. A child
        // is at least 6 bytes long, so each round advances.
        if (!parseNode(block.slice(0, end), at, after, child, error, depth + 1)) return false;
        node.children.push_back(std::move(child));
        at = align4(after);
    }
    next = end;
    return true;
}

// Ignores an odd last byte and drops one trailing NUL, so a text stored with or without its
// terminator reads the same.
std::u16string textOf(Bytes value) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) text += static_cast<char16_t>(value.u16(i));
    if (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

}  // namespace

std::optional<VersionInfo> readVersionInfo(Bytes block, std::string& error) {
    Node root;
    std::size_t end = 0;
    if (!parseNode(block, 0, end, root, error, 0)) return std::nullopt;
    if (root.key != u"VS_VERSION_INFO") {
        error = "version block root is not VS_VERSION_INFO";
        return std::nullopt;
    }
    if (root.value.size() != kFixedInfoSize) {
        error = "fixed part has " + std::to_string(root.value.size()) + " bytes";
        return std::nullopt;
    }
    VersionInfo info;
    // The order here must be that of the block: 13 fields of 4 bytes fill the 52 bytes checked
    // above.
    std::uint32_t* fields[] = {&info.fixed.signature,     &info.fixed.structVersion,    &info.fixed.fileVersionMS,
                               &info.fixed.fileVersionLS, &info.fixed.productVersionMS, &info.fixed.productVersionLS,
                               &info.fixed.fileFlagsMask, &info.fixed.fileFlags,        &info.fixed.fileOS,
                               &info.fixed.fileType,      &info.fixed.fileSubtype,      &info.fixed.fileDateMS,
                               &info.fixed.fileDateLS};
    for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = root.value.u32(i * 4);

    for (const Node& child : root.children) {
        if (child.key == u"StringFileInfo") {
            for (const Node& table : child.children) {
                StringTable strings{table.key, {}};
                for (const Node& entry : table.children) strings.strings.emplace_back(entry.key, textOf(entry.value));
                info.stringTables.push_back(std::move(strings));
            }
        } else if (child.key == u"VarFileInfo") {
            for (const Node& var : child.children) {
                if (var.key != u"Translation") continue;
                // Translations are kept flat as 16-bit units, so a 4-byte value adds two elements.
                for (std::size_t i = 0; i + 1 < var.value.size(); i += 2) info.translations.push_back(var.value.u16(i));
            }
        }
    }
    return info;
}

}  // namespace dllfile
