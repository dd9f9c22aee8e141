// A small well-formedness check of an XML document, for tests of files meant for browsers.
#pragma once

#include <string>

namespace testing_support {

// Whether `text` is one well-formed XML document: an optional declaration, one root element,
// tags that nest and match, quoted and unique attributes, no "<" in attribute values, and "&"
// only in the predefined or numeric entities. False with `*problem` (and the byte offset) when
// not. DTDs and CDATA sections are not supported (refused).
bool XmlWellFormed(const std::string& text, std::string* problem);

}  // namespace testing_support
