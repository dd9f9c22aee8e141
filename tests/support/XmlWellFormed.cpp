/*
 * Checks a document in a single forward pass, without building a tree. Run moves one position
 * through the text, alternating between character data and markup, and keeps the names of open
 * elements on a stack. The helpers read names and spaces from that position, and the first problem
 * ends the pass through Fail, which adds the position to the message.
 */
#include "support/XmlWellFormed.h"

#include <cctype>
#include <set>
#include <vector>

namespace testing_support {

namespace {

// The cast matters here and in the other character tests: the ctype functions are undefined for
// negative char values other than EOF.
bool NameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
bool NameChar(char c) {
    return NameStart(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

class Checker {
  public:
    explicit Checker(const std::string& text) : text_(text) {}

    bool Run(std::string* problem) {
        // A declaration counts only at byte 0. After a leading space the same text reaches the
        // `<?` branch below and is refused.
        if (text_.compare(0, 5, "<?xml") == 0) {
            const size_t end = text_.find("?>");
            if (end == std::string::npos) return Fail("unterminated declaration", problem);
            pos_ = end + 2;
        }
        std::vector<std::string> open;
        int roots = 0;
        while (pos_ < text_.size()) {
            // Takes the text up to the next tag. In `<a>hi</a>` the position is 3 after the start
            // tag and the next `<` is at 5, so the run is the 2 characters `hi`.
            const size_t lt = text_.find('<', pos_);
            const std::string chars =
                    text_.substr(pos_, lt == std::string::npos ? std::string::npos : lt - pos_);
            if (!CharactersOk(chars, open.empty(), problem)) return false;
            if (lt == std::string::npos) break;
            pos_ = lt;
            // Must come before the general `<!` test, which would refuse comments. The search
            // starts after the four opening characters, so `<!-->` does not close itself.
            if (text_.compare(pos_, 4, "<!--") == 0) {
                const size_t end = text_.find("-->", pos_ + 4);
                if (end == std::string::npos) return Fail("unterminated comment", problem);
                pos_ = end + 3;
            } else if (text_.compare(pos_, 2, "</") == 0) {
                pos_ += 2;
                const std::string name = Name();
                SkipSpace();
                if (name.empty() || Peek() != '>') return Fail("bad end tag", problem);
                ++pos_;
                // The innermost open element has to match, so `<a><b></a>` fails at `</a>` because
                // `b` is on top of the stack.
                if (open.empty() || open.back() != name) {
                    return Fail("end tag </" + name + "> does not match", problem);
                }
                open.pop_back();
            } else if (text_.compare(pos_, 2, "<!") == 0 || text_.compare(pos_, 2, "<?") == 0) {
                return Fail("unsupported markup", problem);
            } else {
                ++pos_;
                const std::string name = Name();
                if (name.empty()) return Fail("bad start tag", problem);
                // An element is a root when nothing is open; nested ones leave the count alone.
                if (open.empty() && ++roots > 1) return Fail("a second root element", problem);
                std::set<std::string> attributes;
                while (true) {
                    // Remembers whether space came before the next attribute, since `a="1"b="2"`
                    // must fail while space before `>` is allowed.
                    const bool spaced = SkipSpace();
                    if (Peek() == '>' || text_.compare(pos_, 2, "/>") == 0) break;
                    const std::string attribute = Name();
                    if (!spaced || attribute.empty()) return Fail("bad attribute", problem);
                    if (!attributes.insert(attribute).second) {
                        return Fail("attribute " + attribute + " twice", problem);
                    }
                    SkipSpace();
                    if (Peek() != '=') return Fail("attribute without value", problem);
                    ++pos_;
                    SkipSpace();
                    const char quote = Peek();
                    if (quote != '"' && quote != '\'') return Fail("unquoted attribute", problem);
                    // Searches for the same quote character that opened the value, so the other
                    // kind may appear inside it.
                    const size_t end = text_.find(quote, pos_ + 1);
                    if (end == std::string::npos) return Fail("unterminated attribute", problem);
                    const std::string value = text_.substr(pos_ + 1, end - pos_ - 1);
                    if (value.find('<') != std::string::npos)
                        return Fail("< in attribute", problem);
                    if (!EntitiesOk(value)) return Fail("bad entity in attribute", problem);
                    pos_ = end + 1;
                }
                if (Peek() == '>') {
                    ++pos_;
                    open.push_back(name);
                } else {
                    // A self-closing tag is never pushed, as no end tag will follow. For `<a/>`
                    // the position goes from 2 to 4, the end of the text.
                    pos_ += 2;
                }
            }
        }
        if (!open.empty()) return Fail("<" + open.back() + "> never closed", problem);
        // A second root has already failed above, so this catches only a count of 0, as in empty
        // text or a lone comment.
        if (roots != 1) return Fail("no root element", problem);
        return true;
    }

  private:
    // Gives a null character at the end of the text, so callers can compare without a bounds check
    // and truncated markup fails their tests.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool SkipSpace() {
        const size_t start = pos_;
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        return pos_ > start;
    }
    std::string Name() {
        const size_t start = pos_;
        if (!NameStart(Peek())) return "";
        while (pos_ < text_.size() && NameChar(text_[pos_])) ++pos_;
        return text_.substr(start, pos_ - start);
    }
    static bool EntitiesOk(const std::string& text) {
        static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        // Tests each `&` on its own: `a &lt; b` passes and `a & b` fails. compare shortens its
        // range at the end of the text, so a trailing `&` is simply unequal.
        for (size_t at = text.find('&'); at != std::string::npos; at = text.find('&', at + 1)) {
            bool known = text.compare(at, 2, "&#") == 0 && text.find(';', at) != std::string::npos;
            for (const char* entity : kEntities) {
                known = known ||
                        text.compare(at, std::char_traits<char>::length(entity), entity) == 0;
            }
            if (!known) return false;
        }
        return true;
    }
    // Between tags outside the root only whitespace may stand. The position has not moved yet, so
    // a failure reports the start of the run.
    bool CharactersOk(const std::string& chars, bool outside_root, std::string* problem) {
        if (outside_root) {
            for (char c : chars) {
                if (!std::isspace(static_cast<unsigned char>(c))) {
                    return Fail("text outside the root element", problem);
                }
            }
        }
        return EntitiesOk(chars) || Fail("bad entity in text", problem);
    }
    bool Fail(const std::string& what, std::string* problem) const {
        *problem = what + " at byte " + std::to_string(pos_);
        return false;
    }

    // A reference, so the string must outlive the checker; XmlWellFormed uses the checker within
    // one statement.
    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

bool XmlWellFormed(const std::string& text, std::string* problem) {
    return Checker(text).Run(problem);
}

}  // namespace testing_support
