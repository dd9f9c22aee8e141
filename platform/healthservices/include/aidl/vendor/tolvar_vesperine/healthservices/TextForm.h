// Text forms of interface values, as the interface's generated code writes them into logs:
// "TypeName{field: value, field2: value}" for parcelables, "TypeName{alternative: value}" for
// unions, "[a, b]" for lists, enumerator names (numbers when unnamed) for enumerations,
// "true"/"false" for booleans, "(null)" for an absent nullable value, and numbers for bytes.
// Stateless; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace aidl::vendor::tolvar_vesperine::healthservices::text_form {

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The text form of one value of any interface type.
template <typename T>
std::string ToText(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value;
    } else if constexpr (std::is_enum_v<T>) {
        // Every interface enumeration has a free toString in its own namespace.
        return toString(value);
    } else if constexpr (std::is_integral_v<T>) {
        // Bytes are numbers on the wire, never characters.
        if constexpr (sizeof(T) == 1) {
            return std::to_string(static_cast<int>(value));
        } else {
            return std::to_string(value);
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        std::ostringstream out;
        out << value;
        return out.str();
    } else if constexpr (IsVector<T>::value) {
        std::string text = "[";
        bool first = true;
        for (const auto& element : value) {
            if (!first) text += ", ";
            first = false;
            text += ToText(element);
        }
        text += "]";
        return text;
    } else if constexpr (IsOptional<T>::value) {
        return value.has_value() ? ToText(*value) : std::string("(null)");
    } else {
        return value.toString();
    }
}

// Builds "TypeName{field: value, ...}" one field at a time, in declaration order.
class FieldsText {
  public:
    explicit FieldsText(const char* type_name) : text_(type_name) { text_ += '{'; }

    template <typename T>
    FieldsText& Add(const char* name, const T& value) {
        if (!first_) text_ += ", ";
        first_ = false;
        text_ += name;
        text_ += ": ";
        text_ += ToText(value);
        return *this;
    }

    std::string Close() {
        text_ += '}';
        return std::move(text_);
    }

  private:
    std::string text_;
    bool first_ = true;
};

// "TypeName{alternative: value}" for the alternative that is set; `names` lists the alternatives
// in tag order.
template <std::size_t N, typename... Ts>
std::string UnionText(const char* type_name, const char* const (&names)[N],
                      const std::variant<Ts...>& value) {
    static_assert(N == sizeof...(Ts), "one name per alternative");
    std::string text = type_name;
    text += '{';
    text += names[value.index()];
    text += ": ";
    text += std::visit([](const auto& alternative) { return ToText(alternative); }, value);
    text += '}';
    return text;
}

}  // namespace aidl::vendor::tolvar_vesperine::healthservices::text_form
