// The receipt markup parser: rapidxml's node tree into the receipt model.

#include "receipt/html/markup.h"

#include <rapidxml/rapidxml.hpp>

#include <cstring>
#include <vector>

#include "receipt/grammar/declarations.h"

namespace ozn::receipt::html {

namespace {

using Node = rapidxml::xml_node<char>;
using Attribute = rapidxml::xml_attribute<char>;

// Checks the size and shape of receipt markup, parses a private copy with rapidxml and walks the
// tree to build the receipt model. The walk goes from root to section, row, column and part, and
// each level stores its current object in the shared ParserContext, where the level below appends
// to it. The first error ends the walk, and exceptions become error text in the same context. The
// caller therefore gets a context back for bad markup as well.
constexpr int kFlags = rapidxml::parse_no_string_terminators | rapidxml::parse_validate_closing_tags |
                       rapidxml::parse_trim_whitespace | rapidxml::parse_normalize_whitespace;
// Zero bytes behind the text: its end, and room for the parser's look-ahead.
constexpr std::size_t kPadding = 32;

// The sizes are essential, since kFlags leaves names and values without terminators. The views
// point into the parse buffer and are valid only as long as it is.
std::string_view nameOf(const Node& node) { return {node.name(), node.name_size()}; }
std::string_view valueOf(const Node& node) { return {node.value(), node.value_size()}; }
std::string_view valueOf(const Attribute& attribute) { return {attribute.value(), attribute.value_size()}; }

bool isElement(const Node& node, std::string_view name) {
  return node.type() == rapidxml::node_element && nameOf(node) == name;
}

const Node* firstElement(const Node& parent, std::string_view name) {
  for (const Node* child = parent.first_node(); child != nullptr; child = child->next_sibling())
    if (isElement(*child, name)) return child;
  return nullptr;
}

// The value of the first attribute of that name; nothing when there is none.
std::optional<std::string_view> attribute(const Node& node, std::string_view name) {
  const Attribute* found = node.first_attribute(name.data(), name.size(), true);
  if (found == nullptr) return std::nullopt;
  return valueOf(*found);
}

class Builder {
 public:
  Builder(const MarkupNames& names, ParserContext& ctx) : n_(names), ctx_(ctx) {}

  void document(const Node& root) {
    if (const Node* html = firstElement(root, n_.html))
      htmlRules(*html);
    else if (const Node* div = firstElement(root, n_.div))
      divRules(*div);
    else
      ctx_.addError("The root element must be <html> or <div>.");
  }

 private:
  // The rules return nothing; their loops test this instead, so an error deep in a cell stops
  // every level above it.
  bool failed() const { return !ctx_.errors.empty(); }

  void htmlRules(const Node& html) {
    const Node* body = firstElement(html, n_.body);
    if (body == nullptr) return ctx_.addError("The <html> element must contain a <body> element.");
    for (const Node* child = body->first_node(); child != nullptr; child = child->next_sibling()) {
      if (!isElement(*child, n_.div)) continue;
      auto classes = attribute(*child, n_.klass);
      // This is a substring test, so a class such as "receipt-wide" matches the name "receipt"
      // too. Only the first matching element is read.
      if (classes && classes->find(n_.receipt) != std::string_view::npos) return divRules(*child);
    }
    ctx_.addError("The <body> element must contain a <div> element with the 'receipt' class.");
  }

  void divRules(const Node& div) {
    if (div.first_node() == nullptr) return ctx_.addError("The <div> element must contain a child element");
    // The receipt is created here, so an earlier error leaves it null and a later one leaves it
    // partly built. The errors, not this pointer, tell whether parsing succeeded.
    auto& receipt = ctx_.receipt = std::make_shared<model::Receipt>();
    for (const Node* child = div.first_node(); child != nullptr && !failed(); child = child->next_sibling()) {
      if (child->type() != rapidxml::node_element) continue;
      const std::string_view name = nameOf(*child);
      if (name == n_.header) {
        // A repeated header adds its rows to the same section, as a repeated footer does, while
        // each section element below starts a new one.
        if (!receipt->header) receipt->header = std::make_shared<model::Section>();
        ctx_.section = receipt->header;
      } else if (name == n_.section) {
        ctx_.section = std::make_shared<model::Section>();
        receipt->sections.push_back(ctx_.section);
      } else if (name == n_.footer) {
        if (!receipt->footer) receipt->footer = std::make_shared<model::Section>();
        ctx_.section = receipt->footer;
      } else {
        // Skipping here keeps sectionRules from running for an unknown element, when the current
        // section may be unset or belong to an earlier element.
        continue;
      }
      sectionRules(*child);
    }
  }

  void sectionRules(const Node& section) {
    for (const Node* child = section.first_node(); child != nullptr && !failed(); child = child->next_sibling()) {
      if (isElement(*child, n_.table)) {
        tableRules(*child);
      } else if (isElement(*child, n_.img)) {
        // The row and column must exist first, because imageRules appends to the current column.
        // An image without a source still leaves its empty row behind.
        fullWidthRow();
        imageRules(*child);
      } else if (isElement(*child, n_.picture)) {
        fullWidthRow();
        barcodeRules(*child);
      }
    }
  }

  void tableRules(const Node& table) {
    const Node* tbody = firstElement(table, n_.tbody);
    // Only rows inside the first table body are read; a table without one adds nothing and is no
    // error.
    if (tbody == nullptr) return;
    for (const Node* child = tbody->first_node(); child != nullptr && !failed(); child = child->next_sibling())
      if (isElement(*child, n_.tr)) rowRules(*child);
  }

  void rowRules(const Node& tr) {
    ctx_.row = std::make_shared<model::Row>();
    // The row is added before its cells are read, so one without cells stays in the section as an
    // empty row.
    ctx_.section->rows.push_back(ctx_.row);
    for (const Node* child = tr.first_node(); child != nullptr && !failed(); child = child->next_sibling())
      if (isElement(*child, n_.td)) cellRules(*child);
  }

  void newColumn() {
    ctx_.column = std::make_shared<model::Column>();
    ctx_.row->columns.push_back(ctx_.column);
  }

  // The row and full-width column of a picture or barcode.
  void fullWidthRow() {
    ctx_.row = std::make_shared<model::Row>();
    ctx_.section->rows.push_back(ctx_.row);
    newColumn();
    ctx_.column->style.emplace(std::string(n_.width), "100%");
  }

  void cellRules(const Node& td) {
    newColumn();
    model::Column& column = *ctx_.column;
    // An empty style attribute counts as absent; the style parser would reject it, as it needs at
    // least one declaration.
    if (auto style = attribute(td, n_.style); style && !style->empty()) {
      StyleDeclaration read = parseStyleDeclaration(*style);
      if (!read.error.empty()) return ctx_.addError(read.error);
      column.style = std::move(read.declarations);
    }
    if (auto classes = attribute(td, n_.klass); classes && !classes->empty()) {
      ClassDeclaration read = parseClassDeclaration(*classes);
      if (!read.error.empty()) return ctx_.addError(read.error);
      column.classes = std::move(read.classes);
    }
    for (const Node* child = td.first_node(); child != nullptr && !failed(); child = child->next_sibling()) {
      // Text and elements become parts in document order. A CDATA section has another node type
      // and is skipped below.
      if (child->type() == rapidxml::node_data) {
        addText(column, valueOf(*child));
      } else if (child->type() != rapidxml::node_element) {
        continue;
      } else if (nameOf(*child) == n_.br) {
        column.parts.push_back(std::make_shared<model::BreakPart>());
      } else if (nameOf(*child) == n_.hr) {
        column.parts.push_back(std::make_shared<model::HLinePart>());
      } else if (nameOf(*child) == n_.span || nameOf(*child) == n_.p) {
        addText(column, valueOf(*child));  // the text of its first text child
      }
    }
  }

  static void addText(model::Column& column, std::string_view text) {
    // The text is copied because the view's buffer is gone once parseReceipt returns.
    if (!text.empty()) column.parts.push_back(std::make_shared<model::TextPart>(std::string(text)));
  }

  void imageRules(const Node& img) {
    auto src = attribute(img, n_.src);
    if (!src || src->empty()) return;
    auto part = std::make_shared<model::ImagePart>();
    part->src = *src;
    if (auto alt = attribute(img, n_.alt); alt && !alt->empty()) part->alt = *alt;
    ctx_.column->parts.push_back(std::move(part));
  }

  void barcodeRules(const Node& picture) {
    auto declaration = attribute(picture, n_.dataBarcode);
    if (!declaration || declaration->empty()) return;
    auto part = std::make_shared<model::BarcodePart>();
    // The part is shared with the column, so the declarations set below show up there. After a bad
    // declaration it stays without them.
    ctx_.column->parts.push_back(part);
    StyleDeclaration read = parseStyleDeclaration(*declaration);
    if (!read.error.empty()) return ctx_.addError("Invalid data-barcode declaration");
    part->declarations = std::move(read.declarations);
  }

  const MarkupNames& n_;
  ParserContext& ctx_;
};

}  // namespace

std::unique_ptr<MarkupNames> MarkupNames::create() { return std::make_unique<MarkupNames>(); }

void ParserContext::addError(const char* text, std::size_t length) {
  if (!errors.empty()) errors.push_back('\n');
  // Even an empty message must add text, because a non-empty error string is what marks the
  // failure.
  if (text == nullptr || length == 0)
    errors += "Unspecified";
  else
    errors.append(text, length);
}

std::shared_ptr<ParserContext> parseReceipt(const MarkupNames& names, const void* bytes, std::size_t size) {
  auto ctx = std::make_shared<ParserContext>();
  // Null reads as empty text, which has no root element and so ends as an error.
  if (bytes == nullptr) size = 0;
  try {
    if (size > kMaxMarkupBytes) {
      ctx->addError("The markup is larger than " + std::to_string(kMaxMarkupBytes) + " bytes.");
      return ctx;
    }
    // rapidxml parses in place, altering the text and stopping at a zero byte, so it gets a
    // writable, zero-terminated copy.
    std::vector<char> buffer(size + kPadding, '\0');
    if (size > 0) std::memcpy(buffer.data(), bytes, size);
    char* text = buffer.data();
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) text += 3;

    // Measured before parsing, because rapidxml recurses for each nested element and deep markup
    // could exhaust the stack. A depth or count equal to its limit passes.
    const MarkupShape shape = measureMarkup(text);
    if (shape.depth > kMaxMarkupDepth) {
      ctx->addError("The markup nests elements deeper than " + std::to_string(kMaxMarkupDepth) + " levels.");
      return ctx;
    }
    if (shape.nodes > kMaxMarkupNodes) {
      ctx->addError("The markup holds more than " + std::to_string(kMaxMarkupNodes) + " elements and attributes.");
      return ctx;
    }
    // The document object carries its first memory block inside itself, tens of kilobytes by
    // default, which on the heap takes no stack. Its nodes point into the buffer, which is
    // declared earlier and so outlives it.
    auto document = std::make_unique<rapidxml::xml_document<char>>();
    document->parse<kFlags>(text);
    Builder(names, *ctx).document(*document);
  } catch (const rapidxml::parse_error& e) {
    ctx->addError(std::string("Invalid xml - ") + e.what());
  } catch (const std::exception& e) {
    ctx->addError(e.what());
  }
  return ctx;
}

}  // namespace ozn::receipt::html
