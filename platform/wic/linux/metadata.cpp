// The metadata query language over a frame's metadata (readers for decoded frames,
// writers for frame encoders), XMP packets read with rapidxml, and the block reader
// and writer of metadata block copies.

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "platform/unicode.h"
#include "platform/wic/linux/internal.h"

namespace platform::wic::detail {

// ---------------------------------------------------------------------------
// XMP

namespace {

struct known_schema {
  std::string_view prefix;
  std::string_view uri;
};

// Lets a query find a property by its namespace when the packet binds another prefix to it. xmp
// and xap name one URI, so a query for xap:Rating finds what a packet wrote as xmp:Rating.
constexpr known_schema known_schemas[] = {
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xap", "http://ns.adobe.com/xap/1.0/"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"photoshop", "http://ns.adobe.com/photoshop/1.0/"},
    {"xmpMM", "http://ns.adobe.com/xap/1.0/mm/"},
    {"xmpRights", "http://ns.adobe.com/xap/1.0/rights/"},
    {"aux", "http://ns.adobe.com/exif/1.0/aux/"},
    {"exifEX", "http://cipa.jp/exif/1.0/"},
    {"crs", "http://ns.adobe.com/camera-raw-settings/1.0/"},
    {"Iptc4xmpCore", "http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/"},
};

// RDF elements and attributes are recognised by this URI, whatever prefix the packet gives it.
constexpr std::string_view rdf_uri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// The nesting depth of the markup, counted without parsing; rapidxml recurses per
// level, so deeper packets are refused before it sees them.
bool shallow_enough(const char* text, std::size_t size, int limit) {
  int depth = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] != '<') continue;
    if (i + 1 >= size) break;
    const char next = text[i + 1];
    if (next == '/') {
      --depth;
      continue;
    }
    bool self_closing = false;
    char quote = 0;
    std::size_t j = i + 1;
    for (; j < size; ++j) {
      // Inside quotes a '>' is part of an attribute value and does not end the tag.
      if (quote) {
        if (text[j] == quote) quote = 0;
      } else if (text[j] == '"' || text[j] == '\'') {
        quote = text[j];
      } else if (text[j] == '>') {
        self_closing = text[j - 1] == '/';
        break;
      }
    }
    if (next != '?' && next != '!' && !self_closing && ++depth > limit) return false;
    // Goes on from the '>' that ended the tag. A tag that is never closed leaves j at size and
    // ends the scan.
    i = j;
  }
  return true;
}

using xml_node = rapidxml::xml_node<char>;
using scope = std::vector<std::pair<std::string, std::string>>;  // prefix -> URI, innermost last

// Searches from the innermost declaration outwards, so a rebound prefix hides the outer one. An
// unknown prefix gives an empty view. The view points into names and must be used before the scope
// changes.
std::string_view lookup(const scope& names, std::string_view prefix) {
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it->first == prefix) return it->second;
  }
  return {};
}

}  // namespace

// rapidxml parses in place and changes its text, so it works on a copy; what is kept goes into the
// two maps as separate strings. Bytes before the first '<', such as a byte order mark, are
// dropped. Input without any '<' leaves the packet invalid.
xmp_packet::xmp_packet(const std::vector<std::uint8_t>& bytes) {
  std::vector<char> text(bytes.begin(), bytes.end());
  std::size_t start = 0;
  while (start < text.size() && text[start] != '<') ++start;
  text.erase(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start));
  if (text.empty() || !shallow_enough(text.data(), text.size(), 64)) return;
  // rapidxml takes no length and stops at this zero.
  text.push_back(0);
  rapidxml::xml_document<char> document;
  try {
    document.parse<rapidxml::parse_default>(text.data());
  } catch (const rapidxml::parse_error&) {
    return;
  }
  // Valid means well-formed, even if no property is found. Queries use this to tell a broken
  // packet from an absent property.
  valid_ = true;

  // Text that cannot be converted costs just that one property, not the packet.
  auto to_wide = [](std::string_view value, std::u16string& out) {
    try {
      out = platform::unicode::to_utf16(value);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // Stores a property under its name as written and, if its prefix is bound, under its URI, a
  // space and the local name. emplace keeps the first value when a property occurs twice. Names
  // without a prefix are not recorded.
  auto record = [&](std::string_view qualified, std::string_view uri, std::string_view value) {
    std::u16string wide;
    if (!to_wide(value, wide)) return;
    const auto colon = qualified.find(':');
    if (colon == std::string_view::npos) return;
    by_prefix_.emplace(std::string(qualified), wide);
    if (!uri.empty()) by_namespace_.emplace(std::string(uri) + " " + std::string(qualified.substr(colon + 1)), wide);
  };

  // Walks the elements, keeping the namespace declarations in scope.
  struct walker {
    xmp_packet& self;
    decltype(record)& keep;
    // Takes properties from the attributes of an RDF Description and from its direct children. The
    // flag passed down is true for those children alone, so elements deeper inside a structured
    // value are not mistaken for properties.
    void visit(xml_node* node, scope& names, bool in_description) {
      const std::size_t mark = names.size();
      // Declarations are gathered in a pass of their own, because an element's name and its
      // attributes may use a prefix that is declared later in the same tag.
      for (auto* a = node->first_attribute(); a; a = a->next_attribute()) {
        std::string_view name(a->name(), a->name_size());
        if (name.starts_with("xmlns:"))
          names.emplace_back(std::string(name.substr(6)), std::string(a->value(), a->value_size()));
      }
      std::string_view name(node->name(), node->name_size());
      const auto colon = name.find(':');
      const std::string_view prefix = colon == std::string_view::npos ? std::string_view{} : name.substr(0, colon);
      const bool description = lookup(names, prefix) == rdf_uri && name.substr(colon + 1) == "Description";
      if (description) {
        for (auto* a = node->first_attribute(); a; a = a->next_attribute()) {
          std::string_view attribute(a->name(), a->name_size());
          const auto c = attribute.find(':');
          if (c == std::string_view::npos || attribute.starts_with("xmlns:")) continue;
          const std::string_view uri = lookup(names, attribute.substr(0, c));
          // Attributes of RDF itself, such as rdf:about, describe the node and are not properties.
          if (uri == rdf_uri) continue;
          keep(attribute, uri, std::string_view(a->value(), a->value_size()));
        }
      } else if (in_description && colon != std::string_view::npos) {
        // A simple property element: text content only.
        auto* child = node->first_node();
        // A value counts when one text node is the whole content. An element holding a list, as
        // dc:title usually does, is skipped; an empty element is recorded with empty text.
        if (child && child->type() == rapidxml::node_data && !child->next_sibling())
          keep(name, lookup(names, prefix), std::string_view(child->value(), child->value_size()));
        else if (!child)
          keep(name, lookup(names, prefix), std::string_view(node->value(), node->value_size()));
      }
      for (auto* child = node->first_node(); child; child = child->next_sibling()) {
        if (child->type() == rapidxml::node_element) visit(child, names, description);
      }
      // Takes back this element's declarations so that its siblings do not see them.
      names.resize(mark);
    }
  };
  scope names;
  walker w{*this, record};
  for (auto* node = document.first_node(); node; node = node->next_sibling()) {
    if (node->type() == rapidxml::node_element) w.visit(node, names, false);
  }
}

// Tries the namespace of a known prefix first, then the name exactly as the packet spelled it,
// which also serves prefixes outside the table. Both the prefix and the local name must be
// non-empty. The pointer is good for as long as the packet lives.
const std::u16string* xmp_packet::find(std::string_view qualified_name) const {
  const auto colon = qualified_name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == qualified_name.size()) return nullptr;
  const std::string_view prefix = qualified_name.substr(0, colon);
  for (const auto& schema : known_schemas) {
    if (schema.prefix == prefix) {
      auto it = by_namespace_.find(std::string(schema.uri) + " " + std::string(qualified_name.substr(colon + 1)));
      if (it != by_namespace_.end()) return &it->second;
    }
  }
  auto it = by_prefix_.find(std::string(qualified_name));
  return it == by_prefix_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// frame metadata

std::shared_ptr<frame_metadata> frame_metadata::deep_copy() const {
  auto copy = std::make_shared<frame_metadata>();
  copy->container = container;
  copy->tiff = tiff ? tiff->deep_copy() : nullptr;
  copy->xmp = xmp;
  copy->icc = icc;
  copy->others = others;
  return copy;
}

// ---------------------------------------------------------------------------
// query readers and writers

namespace {

// One step of a query path.
struct segment {
  // A name is bare text such as ifd, a tag comes from {ushort=274}, and unnamed is the empty pair
  // {}.
  enum kind { name, tag, unnamed } type = name;
  std::string text;      // for names
  std::uint16_t id = 0;  // for tags
};

// The casts are needed because tolower() is undefined for negative char values.
bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits "/app1/ifd/{ushort=274}" into its steps; false for text outside the language.
bool parse_path(std::string_view path, std::vector<segment>& steps) {
  steps.clear();
  if (path.empty() || path.front() != '/') return false;
  std::size_t i = 1;
  if (path.size() == 1) return true;
  while (i <= path.size()) {
    std::size_t end = i;
    if (end < path.size() && path[end] == '{') {
      // A braced step runs to its closing brace, so a slash inside it does not split the path.
      end = path.find('}', end);
      if (end == std::string_view::npos) return false;
      ++end;
    } else {
      end = path.find('/', i);
      if (end == std::string_view::npos) end = path.size();
    }
    const std::string_view part = path.substr(i, end - i);
    if (part.empty()) return false;
    segment s;
    if (part.front() == '{') {
      const std::string_view inner = part.substr(1, part.size() - 2);
      if (inner.empty()) {
        s.type = segment::unnamed;
      } else {
        const auto eq = inner.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view type = inner.substr(0, eq);
        const std::string_view number = inner.substr(eq + 1);
        // Both types are accepted and treated alike, with the same 16-bit limit on the number.
        if (!equal_nocase(type, "ushort") && !equal_nocase(type, "uint")) return false;
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
        // The whole text must be a number: an empty one, "274x" and 65536 are all refused.
        if (ec != std::errc{} || ptr != number.data() + number.size() || value > 0xFFFF) return false;
        s.type = segment::tag;
        s.id = static_cast<std::uint16_t>(value);
      }
    } else {
      s.text = std::string(part);
    }
    steps.push_back(std::move(s));
    if (end >= path.size()) break;
    if (path[end] != '/') return false;
    i = end + 1;
    if (i == path.size()) return false;
  }
  return true;
}

// A place in a frame's metadata.
struct node {
  enum kind { root, app1, directory, thumb, xmp } type = root;
  std::shared_ptr<ifd> dir;  // directory and thumb
  int depth = 0;             // directory: 0 IFD0, 1 Exif/GPS, 2 interop
  std::string location;
};

// Names work just at the level where the block belongs: exif and gps below IFD0, interop one level
// further down. 0 means no such child.
std::uint16_t child_tag(const std::string& name, int depth) {
  if (depth == 0 && equal_nocase(name, "exif")) return tag_exif_ifd;
  if (depth == 0 && equal_nocase(name, "gps")) return tag_gps_ifd;
  if (depth == 1 && equal_nocase(name, "interop")) return tag_interop_ifd;
  return 0;
}

// Entries that point to another directory are held in children, not as values, so queries treat
// these tags as steps to descend.
bool is_child_pointer(std::uint16_t tag, int depth) {
  return (depth == 0 && (tag == tag_exif_ifd || tag == tag_gps_ifd)) || (depth == 1 && tag == tag_interop_ifd);
}

// One class serves readers and writers; writable_ decides whether changes are allowed. Nodes for
// inner blocks share the same metadata, so a change made through one is seen through the others
// and by the encoder.
class query_node final : public metadata_query_writer {
 public:
  query_node(std::shared_ptr<frame_metadata> metadata, node place, bool writable)
      : metadata_(std::move(metadata)), place_(std::move(place)), writable_(writable) {}

  HRESULT get_location(std::string& location) override {
    location = place_.location.empty() ? "/" : place_.location;
    return S_OK;
  }

  HRESULT get_metadata_by_name(std::string_view name, prop_variant& value) override {
    // Cleared first, so a failed query does not leave an old value behind.
    value.clear();
    std::vector<segment> steps;
    if (!parse_path(name, steps) || steps.empty()) return WINCODEC_ERR_INVALIDQUERYREQUEST;
    node at = place_;
    // Stops before the last step, which may name a value as well as a block and is left to
    // value_of().
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      if (HRESULT hr = descend(at, steps[i], false); failed(hr)) return hr;
    }
    return value_of(at, steps.back(), value);
  }

  HRESULT set_metadata_by_name(std::string_view name, const prop_variant& value) override {
    if (!writable_) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    std::vector<segment> steps;
    if (!parse_path(name, steps) || steps.empty()) return WINCODEC_ERR_INVALIDQUERYREQUEST;
    node at = place_;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      // Missing directories on the way are made, so a tag can be set in a picture that had no Exif
      // block.
      if (HRESULT hr = descend(at, steps[i], true); failed(hr)) return hr;
    }
    const segment& last = steps.back();
    // Just tags in a directory can be written; the thumbnail and XMP places are read-only.
    if (at.type != node::directory || last.type != segment::tag) return WINCODEC_ERR_INVALIDQUERYREQUEST;
    // A pointer has no value to set: its directory comes into being when a path leads through it.
    if (is_child_pointer(last.id, at.depth)) return WINCODEC_ERR_INVALIDQUERYREQUEST;
    ifd_entry entry;
    if (!entry_from_value(last.id, value, metadata_->tiff->big_endian, entry))
      return WINCODEC_ERR_UNEXPECTEDMETADATATYPE;
    at.dir->set(std::move(entry));
    // Removals are noted here too, so the set tells which tags were touched and not which are
    // present.
    at.dir->edited.insert(last.id);
    return S_OK;
  }

  HRESULT remove_metadata_by_name(std::string_view name) override {
    if (!writable_) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    std::vector<segment> steps;
    if (!parse_path(name, steps) || steps.empty()) return WINCODEC_ERR_INVALIDQUERYREQUEST;
    node at = place_;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
      if (HRESULT hr = descend(at, steps[i], false); failed(hr)) return hr;
    }
    const segment& last = steps.back();
    if (at.type != node::directory || last.type != segment::tag) return WINCODEC_ERR_INVALIDQUERYREQUEST;
    // Removing a pointer tag drops the whole directory below it, with all its entries.
    if (is_child_pointer(last.id, at.depth)) {
      if (at.dir->children.erase(last.id) == 0) return WINCODEC_ERR_PROPERTYNOTFOUND;
      return S_OK;
    }
    if (!at.dir->remove(last.id)) return WINCODEC_ERR_PROPERTYNOTFOUND;
    at.dir->edited.insert(last.id);
    return S_OK;
  }

 private:
  // Moves one step down; with `create`, missing Exif blocks and IFDs are made.
  HRESULT descend(node& at, const segment& step, bool create) {
    const bool is_jpeg = metadata_->container == container_format_jpeg;
    const bool is_tiff = metadata_->container == container_format_tiff;
    // Built before at is replaced, since it extends the old location.
    const std::string where =
        at.location + "/" + (step.type == segment::tag ? "{ushort=" + std::to_string(step.id) + "}" : step.text);
    switch (at.type) {
      case node::root:
        if (step.type != segment::name) return WINCODEC_ERR_PROPERTYNOTFOUND;
        if (is_jpeg && equal_nocase(step.text, "app1")) {
          if (!metadata_->tiff) {
            if (!create) return WINCODEC_ERR_PROPERTYNOTFOUND;
            metadata_->tiff = std::make_shared<tiff_tree>();
          }
          at = node{node::app1, nullptr, 0, where};
          return S_OK;
        }
        if (is_tiff && equal_nocase(step.text, "ifd")) {
          if (!metadata_->tiff) {
            if (!create) return WINCODEC_ERR_PROPERTYNOTFOUND;
            metadata_->tiff = std::make_shared<tiff_tree>();
          }
          at = node{node::directory, metadata_->tiff->ifd0, 0, where};
          return S_OK;
        }
        // XMP can be read but not written through queries, so with create this branch is passed
        // over and the caller gets an invalid request.
        if (!is_tiff && equal_nocase(step.text, "xmp") && !metadata_->xmp.empty() && !create) {
          at = node{node::xmp, nullptr, 0, where};
          return S_OK;
        }
        return create ? WINCODEC_ERR_INVALIDQUERYREQUEST : WINCODEC_ERR_PROPERTYNOTFOUND;
      case node::app1:
        if (step.type == segment::name && equal_nocase(step.text, "ifd")) {
          at = node{node::directory, metadata_->tiff->ifd0, 0, where};
          return S_OK;
        }
        if (step.type == segment::name && equal_nocase(step.text, "thumb") && !create) {
          if (!metadata_->tiff->ifd1) return WINCODEC_ERR_PROPERTYNOTFOUND;
          at = node{node::thumb, metadata_->tiff->ifd1, 0, where};
          return S_OK;
        }
        return WINCODEC_ERR_PROPERTYNOTFOUND;
      case node::directory: {
        std::uint16_t tag = 0;
        if (step.type == segment::name) {
          // In a TIFF the XMP packet is entry 700 of IFD0; keeping the directory in the node tells
          // value_of() to read it from there.
          if (is_tiff && at.depth == 0 && equal_nocase(step.text, "xmp") && !create) {
            const ifd_entry* packet = at.dir->find(700);
            if (!packet || packet->data.empty()) return WINCODEC_ERR_PROPERTYNOTFOUND;
            at = node{node::xmp, at.dir, 0, where};
            return S_OK;
          }
          // The name and the pointer tag lead to the same child, so exif and its numeric form are
          // interchangeable.
          tag = child_tag(step.text, at.depth);
        } else if (step.type == segment::tag && is_child_pointer(step.id, at.depth)) {
          tag = step.id;
        }
        if (tag == 0) return WINCODEC_ERR_PROPERTYNOTFOUND;
        auto it = at.dir->children.find(tag);
        if (it == at.dir->children.end()) {
          if (!create) return WINCODEC_ERR_PROPERTYNOTFOUND;
          it = at.dir->children.emplace(tag, std::make_shared<ifd>()).first;
        }
        // The greater depth is what makes interop reachable from here and exif and gps not.
        at = node{node::directory, it->second, at.depth + 1, where};
        return S_OK;
      }
      default: return WINCODEC_ERR_PROPERTYNOTFOUND;
    }
  }

  // Tries the step as a block first, on a copy of the place. /app1/ifd/exif therefore yields a
  // nested query object, while {ushort=274}, which is no pointer, falls through to the entry's
  // value. Nothing is created by reading.
  HRESULT value_of(const node& at, const segment& step, prop_variant& value) {
    node child = at;
    if (succeeded(descend(child, step, false))) {
      value = prop_variant::unknown(std::make_shared<query_node>(metadata_, child, writable_));
      return S_OK;
    }
    switch (at.type) {
      case node::directory:
      case node::thumb: {
        // /app1/thumb/{} is the thumbnail's image data as one blob; tags below thumb read the
        // entries of IFD1.
        if (at.type == node::thumb && step.type == segment::unnamed) {
          if (metadata_->tiff->thumbnail.empty()) return WINCODEC_ERR_PROPERTYNOTFOUND;
          value = prop_variant::of_blob(metadata_->tiff->thumbnail);
          return S_OK;
        }
        if (step.type != segment::tag) return WINCODEC_ERR_PROPERTYNOTFOUND;
        const ifd_entry* entry = at.dir->find(step.id);
        if (!entry) return WINCODEC_ERR_PROPERTYNOTFOUND;
        value = entry_value(*entry, metadata_->tiff->big_endian);
        // An entry that exists but has no representation as a value is reported as not found.
        return value.empty() ? WINCODEC_ERR_PROPERTYNOTFOUND : S_OK;
      }
      case node::xmp: {
        if (step.type != segment::name) return WINCODEC_ERR_PROPERTYNOTFOUND;
        const std::vector<std::uint8_t>* bytes = &metadata_->xmp;
        if (at.dir) bytes = &at.dir->find(700)->data;
        // The packet is parsed again for each query, so a replaced packet is picked up without any
        // cache to reset.
        xmp_packet packet(*bytes);
        if (!packet.valid()) return WINCODEC_ERR_BADMETADATAHEADER;
        const std::u16string* text = packet.find(step.text);
        if (!text) return WINCODEC_ERR_PROPERTYNOTFOUND;
        value = prop_variant::lpwstr(*text);
        return S_OK;
      }
      default: return WINCODEC_ERR_PROPERTYNOTFOUND;
    }
  }

  std::shared_ptr<frame_metadata> metadata_;
  node place_;
  bool writable_;
};

class block_reader final : public metadata_block_reader {
 public:
  explicit block_reader(std::shared_ptr<const frame_metadata> metadata) : metadata_(std::move(metadata)) {}

  HRESULT get_container_format(guid& format) override {
    format = metadata_->container;
    return S_OK;
  }

  HRESULT get_count(std::uint32_t& count) override {
    // The Exif tree, the XMP packet and the ICC profile count as one block each, however many
    // segments they fill. Exif, XMP and one comment make 3.
    count = static_cast<std::uint32_t>(metadata_->others.size() + (metadata_->tiff ? 1 : 0) +
                                       (metadata_->xmp.empty() ? 0 : 1) + (metadata_->icc.empty() ? 0 : 1));
    return S_OK;
  }

  const frame_metadata& metadata() const { return *metadata_; }

 private:
  std::shared_ptr<const frame_metadata> metadata_;
};

class block_writer final : public metadata_block_writer {
 public:
  explicit block_writer(std::shared_ptr<frame_metadata> target) : target_(std::move(target)) {}

  // Works with this codec layer's own reader, recognised by the cast, which also turns a null
  // pointer away. Both sides must be of one container format, because segments and directories do
  // not carry over between formats.
  HRESULT initialize_from_block_reader(metadata_block_reader* reader) override {
    auto* source = dynamic_cast<block_reader*>(reader);
    if (source == nullptr) return E_INVALIDARG;
    if (source->metadata().container != target_->container) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    // A deep copy, so editing the new frame leaves the source alone. The four parts are replaced
    // and not merged: whatever the target held before is gone. The target object itself stays, so
    // query writers made on it see the new contents.
    auto copy = source->metadata().deep_copy();
    target_->tiff = copy->tiff;
    target_->xmp = std::move(copy->xmp);
    target_->icc = std::move(copy->icc);
    target_->others = std::move(copy->others);
    return S_OK;
  }

  HRESULT get_count(std::uint32_t& count) override {
    // A temporary reader over the target keeps the counting rule in one place.
    block_reader counter(target_);
    return counter.get_count(count);
  }

 private:
  std::shared_ptr<frame_metadata> target_;
};

}  // namespace

std::shared_ptr<metadata_query_reader> make_query_reader(std::shared_ptr<frame_metadata> metadata) {
  return std::make_shared<query_node>(std::move(metadata), node{}, false);
}

std::shared_ptr<metadata_query_writer> make_query_writer(std::shared_ptr<frame_metadata> metadata) {
  // The default node is the root. The writer works on the caller's metadata directly, with no copy
  // and no separate step to store changes.
  return std::make_shared<query_node>(std::move(metadata), node{}, true);
}

std::shared_ptr<metadata_block_reader> make_block_reader(std::shared_ptr<const frame_metadata> metadata) {
  return std::make_shared<block_reader>(std::move(metadata));
}

std::shared_ptr<metadata_block_writer> make_block_writer(std::shared_ptr<frame_metadata> target) {
  return std::make_shared<block_writer>(std::move(target));
}

}  // namespace platform::wic::detail
