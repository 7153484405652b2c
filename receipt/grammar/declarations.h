#pragma once
// The small declaration languages of the receipt markup's attribute values: the
// style declarations of a table cell (also the barcode declarations of a picture),
// the class list of a cell, and the percentage of a width.
//
// White space is space, tab, line feed, vertical tab, form feed and carriage return.
// A name is one word: a letter from "a" to "z", then any of "a" to "z", "-" and "\".
// Style: name ":" value, separated by ";", optionally ended by one more ";"; a value
// is one or more characters other than ";", trimmed; a name declared twice keeps its
// first value. Class: names separated by white space. Percentage: a real number and
// "%", with white space around. Each reader is a Spirit Qi grammar of its own
// translation unit, built per call; none of them throws for bad input.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ozn::receipt::html {

struct StyleDeclaration {
  std::string error;  // empty after success
  std::map<std::string, std::string> declarations;
};

struct ClassDeclaration {
  std::string error;  // empty after success
  std::set<std::string> classes;
};

// Fails with "Invalid style declaration" and no declarations.
StyleDeclaration parseStyleDeclaration(std::string_view text);
// Fails with "Invalid class declaration" and no classes.
ClassDeclaration parseClassDeclaration(std::string_view text);
// The number before the "%" (read as Spirit's double parser reads it), or nothing.
std::optional<double> parsePercentage(std::string_view text);

}  // namespace ozn::receipt::html
