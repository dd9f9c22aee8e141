/*
 * Turns JSON text into a checked tree and then into typed values. ParseJsonDocument first runs the
 * text through a checker that builds nothing, then builds the tree from text that has passed.
 * JsonReader takes values of that tree one at a time, with the caller handing in the path of each,
 * so that a message can name the place. Failed checks end in Fail, which keeps the first message,
 * so a caller may make a run of reads and look at the outcome once. A read writes its output as
 * its last step, after the checks.
 */
#include "sim/JsonReader.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

namespace vendor::tolvar_vesperine::healthservices::sim {

namespace {

// A first pass over the text that builds nothing: it reports syntax errors with the parser's own
// message (line and column) and members named twice in one object, which the tree builder would
// silently collapse into the last one.
class CheckingSax : public nlohmann::json_sax<Json> {
  public:
    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override {
        // Worked out before the push, because NextPath looks at the enclosing frame, which has to
        // be on top of the stack still.
        const std::string path = NextPath();
        frames_.push_back(Frame{false, 0, {}, {}, path});
        return true;
    }
    bool key(string_t& name) override {
        Frame& frame = frames_.back();
        // The insert tells whether the name is new in this object. Returning false stops the
        // parser, and the message set here is the one ParseJsonDocument reports.
        if (!frame.keys.insert(name).second) {
            error_ = MemberPath(frame.path, name) + ": duplicate field";
            return false;
        }
        frame.key = name;
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        const std::string path = NextPath();
        frames_.push_back(Frame{true, 0, {}, {}, path});
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& problem) override {
        error_ = problem.what();
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    // One object or array that is still open. An array uses next_index, an object uses key (the
    // member being read) and keys (the names seen so far); path is fixed when the frame is opened.
    struct Frame {
        bool is_array;
        size_t next_index;
        std::string key;
        std::set<std::string> keys;
        std::string path;
    };

    // The path is thrown away, but asking for it counts the element. In [1, {"a": 1, "a": 2}] the
    // leading 1 moves next_index from 0 to 1, so the repeated member is reported as "[1].a".
    bool Value() {
        (void)NextPath();
        return true;
    }
    // The path of the value that starts now (counts array elements as they come).
    std::string NextPath() {
        // No frame is open yet when the outermost value starts, and its path is the empty one.
        if (frames_.empty()) return "";
        Frame& frame = frames_.back();
        if (frame.is_array) return ElementPath(frame.path, frame.next_index++);
        return MemberPath(frame.path, frame.key);
    }

    std::vector<Frame> frames_;
    std::string error_;
};

std::string TypeName(const Json& value) { return value.type_name(); }

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; callers test the sign before
// they use the value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string MemberPath(const std::string& path, std::string_view key) {
    // A member of the document itself gets no leading dot.
    if (path.empty()) return std::string(key);
    std::string result = path;
    result += '.';
    result += key;
    return result;
}

std::string ElementPath(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

std::string FormatAppNumber(uint32_t app_number) {
    // Six digits are the least that is printed, not the most: a full 32-bit value takes eight,
    // which with the prefix and the terminator is 11 characters and still fits.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%06X", app_number);
    return text;
}

bool ParseJsonDocument(const std::string& text, Json* document, std::string* error) {
    CheckingSax checker;
    if (!Json::sax_parse(text, &checker)) {
        *error = checker.error().empty() ? "not a JSON document" : checker.error();
        return false;
    }
    // With exceptions off, a failed parse comes back as a discarded value instead of a throw,
    // which is why it is tested for below.
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        *error = "not a JSON document";
        return false;
    }
    *document = std::move(parsed);
    return true;
}

bool JsonReader::Fail(const std::string& path, const std::string& message) {
    if (error_.empty()) error_ = (path.empty() ? std::string("document") : path) + ": " + message;
    return false;
}

bool JsonReader::Object(const Json& value, const std::string& path,
                        std::initializer_list<std::string_view> allowed) {
    if (!value.is_object()) return Fail(path, "must be an object, not " + TypeName(value));
    for (const auto& [name, member] : value.items()) {
        bool known = false;
        // An empty list of allowed names leaves every member unknown, so only an empty object
        // passes then.
        for (std::string_view candidate : allowed) known = known || candidate == name;
        if (known) continue;
        std::string expected;
        for (std::string_view candidate : allowed) {
            if (!expected.empty()) expected += ", ";
            expected += candidate;
        }
        return Fail(MemberPath(path, name),
                    "unknown field" + (expected.empty() ? std::string(" (none expected here)")
                                                        : " (expected one of: " + expected + ")"));
    }
    return true;
}

bool JsonReader::Array(const Json& value, const std::string& path) {
    if (!value.is_array()) return Fail(path, "must be an array, not " + TypeName(value));
    return true;
}

const Json* JsonReader::Member(const Json& object, std::string_view key) {
    // Require sees this null as well, so a value that is no object is reported there as a missing
    // member.
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(key));
    // The pointer leads into the object itself and is good only while that is neither destroyed
    // nor changed.
    return found == object.end() ? nullptr : &*found;
}

const Json* JsonReader::Require(const Json& object, const std::string& path, std::string_view key) {
    const Json* member = Member(object, key);
    if (member == nullptr) Fail(MemberPath(path, key), "missing");
    return member;
}

bool JsonReader::Integer(const Json& value, const std::string& path, int64_t min, int64_t max,
                         int64_t* out) {
    int64_t read = 0;
    // This has to be asked first, since is_number_integer is also true for unsigned values. The
    // upper limit is checked before the cast, because 2^63 and above would turn negative in an
    // int64_t.
    if (value.is_number_unsigned()) {
        const uint64_t unsigned_value = value.get<uint64_t>();
        if (unsigned_value > static_cast<uint64_t>(max)) {
            return Fail(path, "must be at most " + std::to_string(max));
        }
        read = static_cast<int64_t>(unsigned_value);
    } else if (value.is_number_integer()) {
        read = value.get<int64_t>();
    } else {
        // How the number is written decides: 2.0 is a fraction here although its value is whole,
        // and the message shows it.
        return Fail(path, "must be an integer, not " + TypeName(value) +
                                  (value.is_number_float() ? " " + value.dump() : ""));
    }
    if (read < min) return Fail(path, "must be at least " + std::to_string(min));
    if (read > max) return Fail(path, "must be at most " + std::to_string(max));
    *out = read;
    return true;
}

bool JsonReader::Number(const Json& value, const std::string& path, double min, double max,
                        double* out) {
    if (!value.is_number()) return Fail(path, "must be a number, not " + TypeName(value));
    const double read = value.get<double>();
    // Both comparisons are false for NaN, so the finite check is what turns it away.
    if (!std::isfinite(read) || read < min || read > max) {
        return Fail(path, "must be between " + Json(min).dump() + " and " + Json(max).dump());
    }
    *out = read;
    return true;
}

bool JsonReader::Float(const Json& value, const std::string& path, float* out) {
    double read = 0;
    // The lower limit is minus the maximum, because numeric_limits<float>::min() is the smallest
    // positive normal value. Only the range is checked; digits beyond a float's precision are
    // rounded off.
    if (!Number(value, path, -std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                &read)) {
        return false;
    }
    *out = static_cast<float>(read);
    return true;
}

bool JsonReader::Bool(const Json& value, const std::string& path, bool* out) {
    if (!value.is_boolean()) return Fail(path, "must be true or false, not " + TypeName(value));
    *out = value.get<bool>();
    return true;
}

bool JsonReader::String(const Json& value, const std::string& path, std::string* out) {
    if (!value.is_string()) return Fail(path, "must be a string, not " + TypeName(value));
    const std::string& read = value.get_ref<const std::string&>();
    if (read.empty()) return Fail(path, "must not be empty");
    *out = read;
    return true;
}

bool JsonReader::Bytes(const Json& value, const std::string& path, std::vector<uint8_t>* out) {
    // Gathered in a local, so that a bad element halfway leaves the output as it was. An empty
    // string or array is accepted and gives no bytes.
    std::vector<uint8_t> bytes;
    if (value.is_string()) {
        const std::string& hex = value.get_ref<const std::string&>();
        // The even length also keeps hex[i + 1] below within the string.
        if (hex.size() % 2 != 0) return Fail(path, "hexadecimal bytes need two digits each");
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int high = HexDigit(hex[i]);
            const int low = HexDigit(hex[i + 1]);
            if (high < 0 || low < 0) {
                return Fail(path, "\"" + hex + "\" is not hexadecimal bytes");
            }
            // The first digit of a pair is the high one: "0aff" gives 10 and then 15 * 16 + 15 =
            // 255.
            bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        }
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            uint8_t byte = 0;
            // The type of byte picks the overload that checks for 0 to 255, and the element's own
            // path goes into the message.
            if (!Integer(value[i], ElementPath(path, i), &byte)) return false;
            bytes.push_back(byte);
        }
    } else {
        return Fail(path, "must be bytes (an array of 0..255 or a hexadecimal string), not " +
                                  TypeName(value));
    }
    *out = std::move(bytes);
    return true;
}

bool JsonReader::AppNumber(const Json& value, const std::string& path, uint32_t* out) {
    constexpr int64_t kMaxAppNumber = 0xFFFFFF;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        const bool prefixed =
                text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        bool digits = prefixed;
        // Starts behind the prefix and stops at the first character that is no digit; without a
        // prefix it does not run at all.
        for (size_t i = 2; digits && i < text.size(); ++i) digits = HexDigit(text[i]) >= 0;
        // At most six digits keep the number within 24 bits, so the conversion below cannot
        // overflow. Fewer are fine: "0x1023" gives 4131.
        if (!digits || text.size() > 2 + 6) {
            return Fail(path, "\"" + text + "\" is not an app number (like \"0x001023\")");
        }
        *out = static_cast<uint32_t>(std::strtoul(text.c_str() + 2, nullptr, 16));
        return true;
    }
    int64_t number = 0;
    if (!Integer(value, path, 0, kMaxAppNumber, &number)) return false;
    *out = static_cast<uint32_t>(number);
    return true;
}

}  // namespace vendor::tolvar_vesperine::healthservices::sim
