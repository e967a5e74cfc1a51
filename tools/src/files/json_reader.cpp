/*
 * Turns a JSON file or standard input into a parsed document, then hands out its members checked
 * for type and range. Text goes from readJsonFile through parseJsonText into a JsonFile, and an
 * ObjectReader is laid over one object in it, with nested objects getting readers of their own.
 * Problems found on the way are thrown as BadFile with the file's name and either a line and
 * column or a JSON pointer. Lookups note their key in asked_, whether or not it is present, and
 * finish relies on that list to refuse unknown keys, so it belongs after the last read.
 */
#include "files/json_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "text.h"
#include "utf8_path.h"

namespace conduvia_host {

namespace {

std::string lineAndColumn(const std::string& text, std::size_t byte) {
    // The parser counts the offending byte from 1.
    const std::size_t end = std::min(byte > 0 ? byte - 1 : 0, text.size());
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return format("line %zu, column %zu", line, column);
}

// The parser's own explanation without its "[json.exception…] parse error at line …:" prefix.
std::string parseProblem(const char* what) {
    std::string message = what;
    // The search for ": " starts at "column " because the prefix may hold earlier colons. A
    // message without that shape is kept whole.
    const std::size_t column = message.find("column ");
    const std::size_t colon = column == std::string::npos ? std::string::npos : message.find(": ", column);
    if (colon != std::string::npos) message = message.substr(colon + 2);
    return "not valid JSON: " + message;
}

// "number overflow parsing '1e999'": the line and column of the first such literal in the text.
std::string placeOfLiteral(const std::string& text, const char* what) {
    const std::string message = what;
    const std::size_t open = message.find('\'');
    const std::size_t close = open == std::string::npos ? open : message.find('\'', open + 1);
    if (close == std::string::npos) return "";
    const std::string literal = message.substr(open + 1, close - open - 1);
    const std::size_t at = literal.empty() ? std::string::npos : text.find(literal);
    // The offset found counts from 0 and lineAndColumn expects a count from 1, hence the + 1. An
    // empty result leaves the message without a place.
    return at == std::string::npos ? "" : lineAndColumn(text, at + 1);
}

std::string range(long long lowest, long long highest) {
    return format("an integer from %lld to %lld", lowest, highest);
}

// Dumping as JSON adds the quotes and escapes line breaks and inner quotes, so an odd key stays on
// one line of the message.
std::string quoted(const std::string& text) { return Json(text).dump(); }

}  // namespace

JsonFile readJsonFile(const std::string& path) {
    if (path == "-") {
        std::ostringstream contents;
        contents << std::cin.rdbuf();
        if (std::cin.bad()) throw BadFile(kStandardInput, "", "cannot be read");
        return parseJsonText(kStandardInput, contents.str());
    }
    // A folder opens as a stream on some systems and reads as nothing, which would pass for empty text.
    const std::filesystem::path file = conduvia_kit::pathFromUtf8(path);
    // The error_code overload keeps a failed query from throwing; a missing file then counts as no
    // folder and is reported by the open below.
    std::error_code ignored;
    if (std::filesystem::is_directory(file, ignored)) throw BadFile(path, "", "cannot be read: it is a folder");
    // Binary mode keeps the bytes as stored, so the places reported match the file.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Saved before the message is built, since later library calls may change errno.
        const int error = errno;
        throw BadFile(path, "", std::string("cannot be read: ") + (error ? std::strerror(error) : "open failed"));
    }
    std::ostringstream contents;
    // An empty file sets the fail bit on contents, not on in, so it passes this check as empty
    // text and the parser refuses it.
    contents << in.rdbuf();
    if (in.bad()) throw BadFile(path, "", "cannot be read");
    return parseJsonText(path, contents.str());
}

// The name serves only for messages and is not opened. The two specific handlers must precede
// Json::exception, their base class, which would otherwise catch everything and lose the place.
JsonFile parseJsonText(const std::string& name, const std::string& text) {
    try {
        return JsonFile{name, Json::parse(text)};
    } catch (const Json::parse_error& error) {
        throw BadFile(name, lineAndColumn(text, error.byte), parseProblem(error.what()));
    } catch (const Json::out_of_range& error) {
        // A number beyond a double's range: the parser names the literal but not its place.
        throw BadFile(name, placeOfLiteral(text, error.what()), "not valid JSON: a number out of range");
    } catch (const Json::exception& error) {
        throw BadFile(name, "", std::string("not valid JSON: ") + error.what());
    }
}

std::string placeName(const JsonPointer& place) { return place.empty() ? "top level" : place.to_string(); }

// Never returns normally. Callers depend on that: require dereferences its pointer right after the
// check.
void failAt(const JsonFile& file, const JsonPointer& place, const std::string& problem) {
    throw BadFile(file.name, placeName(place), problem);
}

// Scalars are shown with their value, objects and arrays only by kind, which keeps a message short
// however large the value is.
std::string describeFound(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return "the text " + value.dump();
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "the number " + value.dump();
        case Json::value_t::boolean:
            return value.dump();
        case Json::value_t::object:
            return "an object";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::null:
            return "null";
        default:
            return "something else";
    }
}

// Only the addresses of file and value are kept, so both must outlive the reader. The body uses
// place_ because place has already been moved from.
ObjectReader::ObjectReader(const JsonFile& file, const Json& value, JsonPointer place)
    : file_(&file), value_(&value), place_(std::move(place)) {
    if (!value.is_object()) failAt(file, place_, "expected an object, found " + describeFound(value));
}

// A member holding null is found, not absent, so the optional readers refuse it as a wrong type
// instead of returning nullopt.
const Json* ObjectReader::find(const char* key) {
    asked_.emplace_back(key);
    const auto found = value_->find(key);
    return found == value_->end() ? nullptr : &*found;
}

const Json& ObjectReader::require(const char* key, const char* expected) {
    const Json* value = find(key);
    if (!value) failAt(*file_, place_, "missing key " + quoted(key) + " (" + expected + ")");
    return *value;
}

void ObjectReader::fail(const std::string& key, const std::string& problem) const {
    failAt(*file_, placeOf(key), problem);
}

std::string ObjectReader::text(const char* key) {
    const Json& value = require(key, "a text");
    if (!value.is_string()) fail(key, "expected a text, found " + describeFound(value));
    return value.get<std::string>();
}

std::optional<std::string> ObjectReader::optionalText(const char* key) {
    if (!value_->contains(key)) {
        // Noted by hand because text, which would note it through require, is not reached.
        asked_.emplace_back(key);
        return std::nullopt;
    }
    return text(key);
}

long long ObjectReader::integer(const char* key, long long lowest, long long highest) {
    const Json& value = require(key, range(lowest, highest).c_str());
    // True for signed and unsigned integers alike, but not for 3.0, which the parser stores as a
    // float.
    if (!value.is_number_integer()) fail(key, "expected " + range(lowest, highest) + ", found " + describeFound(value));
    // An unsigned value beyond the signed range is out of every range this program asks for.
    if (value.is_number_unsigned() && value.get<unsigned long long>() > static_cast<unsigned long long>(highest))
        fail(key, "expected " + range(lowest, highest) + ", found " + describeFound(value));
    // With a non-negative highest, values too large for long long are already refused. Otherwise
    // 18446744073709551615 would turn into -1 here and pass a range starting at -1.
    const long long got = value.get<long long>();
    if (got < lowest || got > highest)
        fail(key, "expected " + range(lowest, highest) + ", found " + describeFound(value));
    return got;
}

// Only absence gives nullopt; a value that is present but out of range still fails.
std::optional<long long> ObjectReader::optionalInteger(const char* key, long long lowest, long long highest) {
    if (!value_->contains(key)) {
        asked_.emplace_back(key);
        return std::nullopt;
    }
    return integer(key, lowest, highest);
}

bool ObjectReader::boolean(const char* key) {
    const Json& value = require(key, "true or false");
    if (!value.is_boolean()) fail(key, "expected true or false, found " + describeFound(value));
    return value.get<bool>();
}

// Accepts a value of whatever type, null included, and leaves checking it to the caller.
const Json& ObjectReader::value(const char* key) { return require(key, "a value"); }

// Integers pass too, so 3 is read as 3.0.
double ObjectReader::number(const char* key) {
    const Json& value = require(key, "a number");
    if (!value.is_number()) fail(key, "expected a number, found " + describeFound(value));
    return value.get<double>();
}

std::optional<double> ObjectReader::optionalNumber(const char* key) {
    if (!value_->contains(key)) {
        asked_.emplace_back(key);
        return std::nullopt;
    }
    return number(key);
}

const Json& ObjectReader::array(const char* key, bool required) {
    // Static because the function returns a reference, which must stay valid after the call when
    // the key is absent.
    static const Json empty = Json::array();
    if (!required && !value_->contains(key)) {
        asked_.emplace_back(key);
        return empty;
    }
    const Json& value = require(key, "an array");
    if (!value.is_array()) fail(key, "expected an array, found " + describeFound(value));
    return value;
}

// The new reader's constructor checks that the value is an object. It keeps its own list of asked
// keys, so finish on this reader does not look inside the nested one.
ObjectReader ObjectReader::object(const char* key) {
    const Json& value = require(key, "an object");
    return ObjectReader(*file_, value, placeOf(key));
}

std::optional<ObjectReader> ObjectReader::optionalObject(const char* key) {
    if (!value_->contains(key)) {
        asked_.emplace_back(key);
        return std::nullopt;
    }
    return object(key);
}

// For objects whose keys are free names: marking them all as asked makes finish accept them.
std::vector<std::string> ObjectReader::allKeys() {
    std::vector<std::string> keys;
    for (const auto& [key, value] : value_->items()) keys.push_back(key);
    asked_.insert(asked_.end(), keys.begin(), keys.end());
    return keys;
}

void ObjectReader::finish() const {
    for (const auto& [key, value] : value_->items()) {
        if (std::find(asked_.begin(), asked_.end(), key) != asked_.end()) continue;
        std::string expected;
        for (std::size_t i = 0; i < asked_.size(); ++i) {
            // Skips a key already listed, as reading one twice notes it twice. With name, volume,
            // name the third entry is found at index 0 and the message lists "name, volume".
            if (std::find(asked_.begin(), asked_.begin() + static_cast<std::ptrdiff_t>(i), asked_[i]) !=
                asked_.begin() + static_cast<std::ptrdiff_t>(i))
                continue;
            expected += (expected.empty() ? "" : ", ") + asked_[i];
        }
        // This throws, so only the first unknown key met is reported.
        fail(key, "unknown key " + quoted(key) + (expected.empty() ? "" : "; expected one of: " + expected));
    }
}

}  // namespace conduvia_host
