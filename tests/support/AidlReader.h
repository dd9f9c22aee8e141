// A reader for the part of the AIDL language that the service's interface definition uses, so that
// tests can hold the host build of the interface package against the definition: a package line,
// imports, annotations (with or without arguments), parcelables, unions, enumerations with integer
// values, and interfaces whose operations take directional arguments. Nested declarations are read
// too and named by their path ("AvailabilityUpdate.DataTypeAvailability"). Anything else (generic
// types, constants, expressions) is refused with the file and line, so a definition never holds
// something the comparison silently skips. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// Types are written in one normalised form: the simple name of the element type (a qualified or
// nested name keeps only its last part), "[]" for an array, and "@nullable " in front of a
// nullable type, e.g. "DataType[]", "@nullable AggregationInfo", "byte[]", "long".
struct AidlField {
    std::string type;
    std::string name;
    // The initialiser as written with its tokens joined ("DataType.PASSIVE_STEP_COUNT", "0"), or
    // empty when the field has none.
    std::string default_value;
};

struct AidlEnumerator {
    std::string name;
    int64_t value = 0;
};

struct AidlArgument {
    std::string direction;  // "in", "out", "inout", or empty when not written
    std::string type;
    std::string name;
};

struct AidlMethod {
    std::string name;
    std::string return_type;  // "void" when the operation returns nothing
    std::vector<AidlArgument> arguments;
    bool oneway = false;
};

enum class AidlKind { kParcelable, kUnion, kEnum, kInterface };

struct AidlDeclaration {
    AidlKind kind = AidlKind::kParcelable;
    std::string name;                      // path within the package: "DataTypeGoal.GoalThreshold"
    std::string file;                      // the file it was read from
    std::vector<std::string> annotations;  // names without '@': "VintfStability", "Backing"
    std::string backing;                   // an enumeration's @Backing type, empty when not given
    bool oneway = false;                   // an interface declared oneway
    std::vector<AidlField> fields;         // parcelables; a union's alternatives in tag order
    std::vector<AidlEnumerator> enumerators;  // enumerations, in declaration order
    std::vector<AidlMethod> methods;          // interfaces, in declaration order

    bool HasAnnotation(const std::string& annotation) const;
    // The last part of the name: "GoalThreshold" for "DataTypeGoal.GoalThreshold".
    std::string SimpleName() const;
};

struct AidlFile {
    std::string path;
    std::string package;
    std::vector<std::string> imports;  // fully qualified
    std::string top_level;             // the name of the file's one top-level declaration
};

struct AidlPackage {
    std::vector<AidlFile> files;
    // Every declaration, nested ones included (each stored before the one it is nested in).
    std::vector<AidlDeclaration> declarations;

    // The declaration with this simple name, or null.
    const AidlDeclaration* Find(const std::string& simple_name) const;
};

// Reads one file into `package`. False with `error` naming the file and line when the file cannot
// be read or holds something outside the supported language.
[[nodiscard]] bool ReadAidlText(const std::string& path, const std::string& text,
                                AidlPackage* package, std::string* error);
[[nodiscard]] bool ReadAidlFile(const std::string& path, AidlPackage* package, std::string* error);
// Reads every .aidl file of `directory` (not recursively), in name order.
[[nodiscard]] bool ReadAidlDirectory(const std::string& directory, AidlPackage* package,
                                     std::string* error);

}  // namespace testing_support
