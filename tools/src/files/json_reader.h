// The program's JSON input files and strict reading of them. Every problem becomes one BadFile
// that names the file, the place (a JSON pointer, or a line and column) and what was expected.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace conduvia_host {

using Json = nlohmann::json;
using JsonPointer = Json::json_pointer;

class BadFile : public std::exception {
public:
    // An empty place stands for the file as a whole.
    BadFile(const std::string& file, const std::string& place, const std::string& problem)
        : message_(file + ": " + (place.empty() ? "" : place + ": ") + problem) {}
    // "mixer.json: /channels/1/sends: expected an integer from 0 to 64, found the text \"8\""
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

struct JsonFile {
    std::string name;  // the path as given, or the name of an embedded default
    Json document;
};

// The name messages give standard input, which readJsonFile reads for the path "-".
inline constexpr const char* kStandardInput = "(standard input)";

// Reads and parses the file at a UTF-8 path ("-": standard input); BadFile when it cannot be read or is not JSON.
JsonFile readJsonFile(const std::string& path);
JsonFile parseJsonText(const std::string& name, const std::string& text);

// A place as shown to a person: the JSON pointer, or "top level" for the document itself.
std::string placeName(const JsonPointer& place);
[[noreturn]] void failAt(const JsonFile& file, const JsonPointer& place, const std::string& problem);
// "the text \"x\"", "the number 2.5", "an array" …: what was found where something else was expected.
std::string describeFound(const Json& value);

// Reads one JSON object field by field. Each accessor checks the field's type and range and fails
// with the field's place; finish() then rejects every key that no accessor asked for, listing
// the keys that were asked for as the expected ones.
class ObjectReader {
public:
    ObjectReader(const JsonFile& file, const Json& value, JsonPointer place);

    std::string text(const char* key);
    std::optional<std::string> optionalText(const char* key);
    long long integer(const char* key, long long lowest, long long highest);
    std::optional<long long> optionalInteger(const char* key, long long lowest, long long highest);
    bool boolean(const char* key);
    // The field as it is, whatever its type; it must be there.
    const Json& value(const char* key);
    double number(const char* key);
    std::optional<double> optionalNumber(const char* key);
    // The elements of an array field; with `required` false an absent field gives no elements.
    const Json& array(const char* key, bool required = true);
    ObjectReader object(const char* key);
    std::optional<ObjectReader> optionalObject(const char* key);
    // Whether the key is there; an accessor must still read it.
    bool has(const char* key) const { return value_->contains(key); }
    // Every key of the object: for objects whose keys are data (a channel's "values").
    std::vector<std::string> allKeys();

    const JsonFile& file() const noexcept { return *file_; }
    const JsonPointer& place() const noexcept { return place_; }
    JsonPointer placeOf(const std::string& key) const { return place_ / key; }
    [[noreturn]] void fail(const std::string& key, const std::string& problem) const;
    void finish() const;

private:
    const Json* find(const char* key);
    const Json& require(const char* key, const char* expected);

    const JsonFile* file_;
    const Json* value_;
    JsonPointer place_;
    std::vector<std::string> asked_;
};

}  // namespace conduvia_host
