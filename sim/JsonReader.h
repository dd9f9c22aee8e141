// Strict reading of a JSON document into typed values, for the scenario runner's files: every
// object is checked for members it does not know, every value for its type and range, and the
// first problem found is kept as one line that names the member by its path in the document
// ("steps[2].args.config.exerciseType: unknown exercise type \"RUNING\"").
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vendor::tolvar_vesperine::healthservices::sim {

// Members keep the order they have in the document (and in what the runner prints).
using Json = nlohmann::ordered_json;

// The path of member `key` of the object at `path` ("config" + "exerciseType" gives
// "config.exerciseType"; an empty `path` is the document itself).
std::string MemberPath(const std::string& path, std::string_view key);
// The path of element `index` of the array at `path` ("steps" + 2 gives "steps[2]").
std::string ElementPath(const std::string& path, size_t index);

// An app number as scenarios write it ("0x001023").
std::string FormatAppNumber(uint32_t app_number);

// Parses `text` without throwing. False, with `*error` set, when it is not one JSON document (the
// parser's message, which names the line and column) or when an object names a member twice
// (the member's path).
bool ParseJsonDocument(const std::string& text, Json* document, std::string* error);

// Keeps the first error of a series of reads; every read after an error still checks its value
// but leaves the recorded error alone. Each read returns false on a problem and then leaves its
// output untouched.
//
// Not thread-safe: one reader per document being read, on one thread.
class JsonReader {
  public:
    bool ok() const { return error_.empty(); }
    // "path: problem" of the first problem; empty while there was none.
    const std::string& error() const { return error_; }

    // Records "path: message" (the document itself when `path` is empty) unless a problem was
    // recorded before. Always false, so that readers can `return Fail(...)`.
    bool Fail(const std::string& path, const std::string& message);

    // `value` must be an object whose members are all named in `allowed`; the first other
    // member is reported as an unknown field, with the list of the ones allowed.
    bool Object(const Json& value, const std::string& path,
                std::initializer_list<std::string_view> allowed);
    // `value` must be an array.
    bool Array(const Json& value, const std::string& path);

    // Member `key` of an object that passed Object(); null when absent.
    static const Json* Member(const Json& object, std::string_view key);
    // Like Member, but a missing member is a problem ("path.key: missing").
    const Json* Require(const Json& object, const std::string& path, std::string_view key);

    // An integer (not a fraction, not a string) within [min, max].
    bool Integer(const Json& value, const std::string& path, int64_t min, int64_t max,
                 int64_t* out);
    // An integer within the range of T.
    template <typename T>
    bool Integer(const Json& value, const std::string& path, T* out) {
        int64_t read = 0;
        if (!Integer(value, path, static_cast<int64_t>(std::numeric_limits<T>::min()),
                     static_cast<int64_t>(std::numeric_limits<T>::max()), &read)) {
            return false;
        }
        *out = static_cast<T>(read);
        return true;
    }
    // A number (integer or fraction) within [min, max].
    bool Number(const Json& value, const std::string& path, double min, double max, double* out);
    // A number that fits a float.
    bool Float(const Json& value, const std::string& path, float* out);
    bool Bool(const Json& value, const std::string& path, bool* out);
    // A non-empty string.
    bool String(const Json& value, const std::string& path, std::string* out);
    // Bytes: an array of integers 0..255, or a string of hexadecimal digit pairs ("0aff").
    bool Bytes(const Json& value, const std::string& path, std::vector<uint8_t>* out);
    // A 24-bit nanoapp app number: an integer, or a string in hexadecimal ("0x001023").
    bool AppNumber(const Json& value, const std::string& path, uint32_t* out);

  private:
    std::string error_;
};

}  // namespace vendor::tolvar_vesperine::healthservices::sim
