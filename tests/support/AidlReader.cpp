/*
 * Reads a subset of AIDL source into an AidlPackage of declarations that code can look up by
 * simple name. Text is first cut into a flat token list, which a recursive descent parser then
 * walks once, one token at a time. Reading a directory goes file by file through the same path,
 * and results from successive calls add up in the caller's package. Constructs outside the subset,
 * such as generics, constants and explicit transaction codes, are refused with an error instead of
 * being skipped. An error carries the path and, for text that could be read, the line.
 */
#include "support/AidlReader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace testing_support {

namespace {

// Words that open a nested declaration inside a body; a member starting with another word is read
// as a field or a method.
const std::set<std::string> kDeclarationKeywords = {"parcelable", "union", "enum", "interface"};

// The parser mostly compares `text` alone, which works because a string token keeps its quotes:
// the literal ";" can never pass for the symbol that ends a field. `line` counts from 1 and is
// where the token starts. The end token has empty text, so it matches no expected symbol or
// keyword.
struct Token {
    enum class Kind { kWord, kNumber, kString, kSymbol, kEnd };
    Kind kind = Kind::kEnd;
    std::string text;
    int line = 0;
};

// Splits the text into words (identifiers, dotted names included), numbers, strings and single
// symbols; comments are dropped.
bool Tokenize(const std::string& text, std::vector<Token>* tokens, std::string* error) {
    int line = 1;
    size_t i = 0;
    while (i < text.size()) {
        // The order of the tests matters. A newline is also a space, so it must be caught first to
        // be counted, and both comment forms must be tried before a slash falls through to the
        // single symbols. The casts are needed because the character tests are undefined for
        // negative char values.
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (text.compare(i, 2, "//") == 0) {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) {
                *error = "line " + std::to_string(line) + ": unterminated comment";
                return false;
            }
            // Newlines inside the comment are skipped in one jump, so they are added here to keep
            // later line numbers right: a comment spanning three lines adds 2.
            line += static_cast<int>(std::count(text.begin() + i, text.begin() + end, '\n'));
            i = end + 2;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            const size_t start = i;
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                                       text[i] == '_' || text[i] == '.')) {
                ++i;
            }
            tokens->push_back({Token::Kind::kWord, text.substr(start, i - start), line});
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // Letters are taken too, so 0x1F is one token, and so is a malformed 12ab, which the
            // enumerator reader then refuses. A minus sign is a symbol of its own.
            const size_t start = i;
            while (i < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
                ++i;
            }
            tokens->push_back({Token::Kind::kNumber, text.substr(start, i - start), line});
        } else if (c == '"') {
            const size_t end = text.find('"', i + 1);
            if (end == std::string::npos) {
                *error = "line " + std::to_string(line) + ": unterminated string";
                return false;
            }
            tokens->push_back({Token::Kind::kString, text.substr(i, end - i + 1), line});
            i = end + 1;
        } else {
            tokens->push_back({Token::Kind::kSymbol, std::string(1, c), line});
            ++i;
        }
    }
    // This closing token is what lets Peek() index the list without an emptiness check, even for
    // empty text.
    tokens->push_back({Token::Kind::kEnd, "", line});
    return true;
}

// Gives "Inner" for "a.b.Inner", and returns a name without dots unchanged.
std::string LastPart(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Recursive descent over the token list. Every method returns false after setting error_.
class Parser {
  public:
    Parser(std::string path, std::vector<Token> tokens, AidlPackage* package)
        : path_(std::move(path)), tokens_(std::move(tokens)), package_(package) {}

    // Call once per parser, since the position only moves forward. The file is recorded only after
    // everything has parsed, but declarations are stored as each one completes, so after a failure
    // the package may already hold some from this file.
    bool ParseFile() {
        AidlFile file;
        file.path = path_;
        if (!Expect("package") || !Word(&file.package) || !Expect(";")) return false;
        while (Peek().text == "import") {
            std::string imported;
            if (!Expect("import") || !Word(&imported) || !Expect(";")) return false;
            file.imports.push_back(imported);
        }
        std::vector<std::string> annotations;
        std::string backing;
        if (!Annotations(&annotations, &backing)) return false;
        if (!Declaration("", annotations, backing, &file.top_level)) return false;
        if (Peek().kind != Token::Kind::kEnd) return Fail("one top-level declaration per file");
        package_->files.push_back(file);
        return true;
    }

    const std::string& error() const { return error_; }

  private:
    // Looking past the end gives the end token again, so lookahead needs no bounds check by the
    // caller.
    const Token& Peek(size_t ahead = 0) const {
        return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
    }
    // The reference stays valid after the step because the token list is not changed once the
    // parser is built. At the end token the position stays put, so loops that wait for a closing
    // symbol must test for kEnd themselves or they would not finish.
    const Token& Next() {
        const Token& token = Peek();
        if (pos_ < tokens_.size() - 1) ++pos_;
        return token;
    }
    // Quotes the current token, so callers report a problem before consuming the token that caused
    // it.
    bool Fail(const std::string& what) {
        error_ = path_ + ":" + std::to_string(Peek().line) + ": " + what + " (at '" + Peek().text +
                 "')";
        return false;
    }
    bool Expect(const std::string& text) {
        if (Peek().text != text) return Fail("expected '" + text + "'");
        Next();
        return true;
    }
    bool Word(std::string* word) {
        if (Peek().kind != Token::Kind::kWord) return Fail("expected a name");
        *word = Next().text;
        return true;
    }

    // Zero or more annotations; `backing` receives @Backing's type argument.
    bool Annotations(std::vector<std::string>* names, std::string* backing) {
        // Names are appended without the "@", and the list is not cleared, so a caller can gather
        // annotations from two places. Arguments are joined without spaces and then dropped,
        // except for @Backing.
        while (Peek().text == "@") {
            Next();
            std::string name;
            if (!Word(&name)) return false;
            names->push_back(name);
            if (Peek().text != "(") continue;
            Next();
            std::string arguments;
            while (Peek().text != ")") {
                if (Peek().kind == Token::Kind::kEnd) return Fail("unterminated annotation");
                arguments += Next().text;
            }
            Next();
            if (name == "Backing") {
                // For @Backing(type="int") the joined arguments are type="int", 10 characters; the
                // prefix takes 6 and the closing quote 1, which leaves the 3 of int.
                const std::string prefix = "type=\"";
                if (arguments.rfind(prefix, 0) != 0 || arguments.back() != '"') {
                    return Fail("@Backing needs type=\"...\"");
                }
                *backing = arguments.substr(prefix.size(), arguments.size() - prefix.size() - 1);
            }
        }
        return true;
    }

    // A type after its annotations: a name, optionally "[]". Generic types are refused.
    bool Type(const std::vector<std::string>& annotations, std::string* type) {
        // Only the last part of a dotted name is kept, so types compare equal to SimpleName()
        // however they were qualified. For example, a nullable a.b.Foo[] becomes "@nullable
        // Foo[]".
        std::string name;
        if (!Word(&name)) return false;
        if (Peek().text == "<") return Fail("generic types are not read");
        *type = LastPart(name);
        if (Peek().text == "[") {
            Next();
            if (!Expect("]")) return false;
            *type += "[]";
        }
        if (std::find(annotations.begin(), annotations.end(), "nullable") != annotations.end()) {
            *type = "@nullable " + *type;
        }
        return true;
    }

    // `outer` is the full name of the enclosing declaration, empty at the top level. `name_out`
    // may be null, as it is for nested declarations, and otherwise receives the bare name.
    bool Declaration(const std::string& outer, const std::vector<std::string>& annotations,
                     const std::string& backing, std::string* name_out) {
        AidlDeclaration declaration;
        declaration.file = path_;
        declaration.annotations = annotations;
        if (Peek().text == "oneway") {
            Next();
            declaration.oneway = true;
        }
        const std::string keyword = Next().text;
        if (keyword == "parcelable") {
            declaration.kind = AidlKind::kParcelable;
        } else if (keyword == "union") {
            declaration.kind = AidlKind::kUnion;
        } else if (keyword == "enum") {
            declaration.kind = AidlKind::kEnum;
        } else if (keyword == "interface") {
            declaration.kind = AidlKind::kInterface;
        } else {
            --pos_;
            return Fail("expected a declaration");
        }
        if (declaration.oneway && declaration.kind != AidlKind::kInterface) {
            return Fail("oneway outside an interface");
        }
        if (!backing.empty() && declaration.kind != AidlKind::kEnum) {
            return Fail("@Backing outside an enumeration");
        }
        declaration.backing = backing;
        std::string name;
        if (!Word(&name)) return false;
        // The tokenizer accepts dots inside words, so a dotted name has to be refused here; dots
        // in a stored name come from nesting alone, as in Outer.Inner.
        if (name.find('.') != std::string::npos) return Fail("a declared name has no dots");
        declaration.name = outer.empty() ? name : outer + "." + name;
        if (name_out != nullptr) *name_out = name;
        if (!Expect("{")) return false;
        bool ok = true;
        if (declaration.kind == AidlKind::kEnum) {
            ok = EnumBody(&declaration);
        } else {
            ok = MemberBody(&declaration);
        }
        // Both body readers stop in front of the closing brace and leave it to be checked here.
        // This is also where a missing comma between enumerators is noticed.
        if (!ok || !Expect("}")) return false;
        // Nested declarations are complete first and so are stored before their outer one.
        package_->declarations.push_back(declaration);
        return true;
    }

    bool EnumBody(AidlDeclaration* declaration) {
        // An enumerator without a value takes the previous one plus 1, starting from 0: A, B = 5,
        // C gives 0, 5 and 6.
        int64_t next_value = 0;
        while (Peek().text != "}") {
            AidlEnumerator enumerator;
            if (!Word(&enumerator.name)) return false;
            enumerator.value = next_value;
            if (Peek().text == "=") {
                Next();
                bool negative = false;
                if (Peek().text == "-") {
                    Next();
                    negative = true;
                }
                if (Peek().kind != Token::Kind::kNumber) return Fail("expected an integer");
                const std::string digits = Next().text;
                char* end = nullptr;
                // Base 0 lets the prefix decide, so 0x10 reads as 16 and a leading 0 means octal.
                // Characters left over, as in 1L or 1.5, make the value an error.
                const long long value = std::strtoll(digits.c_str(), &end, 0);
                if (*end != '\0') return Fail("expected an integer");
                enumerator.value = negative ? -value : value;
            }
            next_value = enumerator.value + 1;
            declaration->enumerators.push_back(enumerator);
            // A comma after the last enumerator is accepted, because the loop then meets the
            // closing brace.
            if (Peek().text != ",") break;
            Next();
        }
        return true;
    }

    bool MemberBody(AidlDeclaration* declaration) {
        while (Peek().text != "}") {
            if (Peek().kind == Token::Kind::kEnd) return Fail("unterminated declaration");
            std::vector<std::string> annotations;
            std::string backing;
            if (!Annotations(&annotations, &backing)) return false;
            // "oneway" can precede a nested interface or a method, so the word after it decides.
            // Nothing is consumed here, since Declaration() and Method() each read "oneway"
            // themselves.
            const bool oneway = Peek().text == "oneway";
            const std::string& keyword = Peek(oneway ? 1 : 0).text;
            if (kDeclarationKeywords.count(keyword) != 0) {
                if (!Declaration(declaration->name, annotations, backing, nullptr)) return false;
                continue;
            }
            if (!backing.empty()) return Fail("@Backing outside an enumeration");
            // Without this test "const" would be taken for a type name and the error would point
            // at something less helpful.
            if (Peek().text == "const") return Fail("constants are not read");
            if (declaration->kind == AidlKind::kInterface) {
                if (!Method(annotations, declaration)) return false;
            } else {
                if (!Field(annotations, declaration)) return false;
            }
        }
        return true;
    }

    bool Field(const std::vector<std::string>& annotations, AidlDeclaration* declaration) {
        AidlField field;
        if (!Type(annotations, &field.type) || !Word(&field.name)) return false;
        if (Peek().text == "=") {
            Next();
            // The default is kept as source text with the spaces between tokens removed, so { 1, 2
            // } is stored as {1,2}; string literals keep their quotes.
            while (Peek().text != ";") {
                if (Peek().kind == Token::Kind::kEnd) return Fail("unterminated initialiser");
                field.default_value += Next().text;
            }
        }
        if (!Expect(";")) return false;
        declaration->fields.push_back(field);
        return true;
    }

    // Of the annotations passed in, only "nullable" leaves a trace, as a prefix of the return
    // type. Fields treat theirs the same way.
    bool Method(const std::vector<std::string>& annotations, AidlDeclaration* declaration) {
        AidlMethod method;
        if (Peek().text == "oneway") {
            Next();
            method.oneway = true;
        }
        if (!Type(annotations, &method.return_type) || !Word(&method.name) || !Expect("(")) {
            return false;
        }
        while (Peek().text != ")") {
            AidlArgument argument;
            std::vector<std::string> argument_annotations;
            std::string backing;
            if (!Annotations(&argument_annotations, &backing)) return false;
            const std::string& word = Peek().text;
            if (word == "in" || word == "out" || word == "inout") argument.direction = Next().text;
            // Annotations may stand on either side of the direction, so both calls fill the same
            // list before the type is read. Without a direction word the argument keeps its
            // default.
            if (!Annotations(&argument_annotations, &backing)) return false;
            if (!backing.empty()) return Fail("@Backing outside an enumeration");
            if (!Type(argument_annotations, &argument.type) || !Word(&argument.name)) {
                return false;
            }
            method.arguments.push_back(argument);
            if (Peek().text != ",") break;
            Next();
        }
        if (!Expect(")")) return false;
        if (Peek().text == "=") return Fail("explicit transaction codes are not read");
        if (!Expect(";")) return false;
        declaration->methods.push_back(method);
        return true;
    }

    std::string path_;
    std::vector<Token> tokens_;
    size_t pos_ = 0;
    AidlPackage* package_;
    std::string error_;
};

}  // namespace

// Takes the bare name without "@" or arguments, exactly as Annotations() stored it.
bool AidlDeclaration::HasAnnotation(const std::string& annotation) const {
    return std::find(annotations.begin(), annotations.end(), annotation) != annotations.end();
}

std::string AidlDeclaration::SimpleName() const { return LastPart(name); }

// Expects the last part of a name, without "[]" or the nullable prefix. If two declarations share
// it, the one stored first is returned. The result points into the package, so it must not outlive
// it, and is null when nothing matches.
const AidlDeclaration* AidlPackage::Find(const std::string& simple_name) const {
    for (const AidlDeclaration& declaration : declarations) {
        if (declaration.SimpleName() == simple_name) return &declaration;
    }
    return nullptr;
}

bool ReadAidlText(const std::string& path, const std::string& text, AidlPackage* package,
                  std::string* error) {
    std::vector<Token> tokens;
    // The tokenizer does not know the path, so it is put in front here; parser errors already
    // contain it.
    if (!Tokenize(text, &tokens, error)) {
        *error = path + ": " + *error;
        return false;
    }
    Parser parser(path, std::move(tokens), package);
    if (!parser.ParseFile()) {
        *error = parser.error();
        return false;
    }
    return true;
}

bool ReadAidlFile(const std::string& path, AidlPackage* package, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    // An empty file is not a read error: it yields empty text, which the parser refuses for
    // lacking "package".
    std::ostringstream text;
    text << in.rdbuf();
    return ReadAidlText(path, text.str(), package, error);
}

bool ReadAidlDirectory(const std::string& directory, AidlPackage* package, std::string* error) {
    std::error_code ec;
    std::vector<std::string> paths;
    // If the directory cannot be opened, the error code is set and the loop body does not run; the
    // check below then reports it. Subdirectories are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        if (entry.path().extension() == ".aidl") paths.push_back(entry.path().string());
    }
    if (ec) {
        *error = directory + ": " + ec.message();
        return false;
    }
    // Directory order is unspecified, so sorting keeps the order of declarations, and which broken
    // file is reported first, the same between runs. Reading stops at the first failure, with
    // earlier files already in the package.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        if (!ReadAidlFile(path, package, error)) return false;
    }
    return true;
}

}  // namespace testing_support
