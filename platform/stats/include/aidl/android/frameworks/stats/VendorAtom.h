// Host stand-in for the statistics service's vendor atom parcelables.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace aidl::android::frameworks::stats {

// One field of a vendor atom.
class VendorAtomValue {
public:
    // The numbers double as indices into the alternatives of value_, so both lists must keep the
    // same order: longValue is 1 and selects int64_t.
    enum class Tag : int32_t { intValue = 0, longValue, floatValue, stringValue, boolValue };

    VendorAtomValue() = default;
    template <Tag tag, typename T>
    static VendorAtomValue make(T value) {
        VendorAtomValue v;
        // Choosing by index leaves the type to the tag: make<Tag::longValue>(5) stores an int64_t
        // although the argument is an int.
        v.value_.template emplace<static_cast<size_t>(tag)>(value);
        return v;
    }

    Tag getTag() const { return static_cast<Tag>(value_.index()); }
    template <Tag tag>
    const auto& get() const {
        // Throws std::bad_variant_access when another alternative is held, so check getTag()
        // first.
        return std::get<static_cast<size_t>(tag)>(value_);
    }
    bool operator==(const VendorAtomValue& other) const { return value_ == other.value_; }

private:
    std::variant<int32_t, int64_t, float, std::string, bool> value_;
};

struct VendorAtom {
    std::string reverseDomainName;
    int32_t atomId = 0;
    std::vector<VendorAtomValue> values;
};

}  // namespace aidl::android::frameworks::stats
