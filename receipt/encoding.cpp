// The code-page list on ICU converters.

#include "receipt/encoding.h"

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <mutex>

namespace ozn::receipt {

namespace {

// Finds the first printer table whose ICU converter can express a character, and the bytes it has
// there. The Encoding constructor turns the rows below into CodePage objects in the same order,
// and find asks each in turn through encode, which opens the page's converter when first needed.
// The mutex guards the shared instance's pointer, not the conversion state inside the pages.
struct Row {
  int number;
  const char* name;
  const char* converter;
};

// The order of trial; it is not numeric.
constexpr Row kPages[] = {
    {0, "PC437", "cp437"},           {2, "PC850", "windows-850"},
    {3, "PC860", "ibm-860"},         {4, "PC863", "ibm-863"},
    {5, "PC865", "ibm-865"},         {16, "WPC1252", "windows-1252"},
    {17, "PC866", "windows-866"},    {18, "PC852", "windows-852"},
    {19, "PC858", "windows-858"},    {11, "PC851", "ibm-851"},
    {13, "PC857", "windows-857"},    {14, "PC737", "windows-737"},
    {15, "ISO8859-7", "ISO-8859-7"}, {32, "PC720", "ibm-720"},
    {33, "WPC775", "windows-775"},   {34, "PC855", "windows-855"},
    {35, "PC861", "windows-861"},    {36, "PC862", "windows-862"},
    {37, "PC864", "ibm-864"},        {38, "PC869", "windows-869"},
    {39, "ISO8859-2", "ISO-8859-2"}, {40, "ISO8859-15", "ISO-8859-15"},
    {41, "PC1098", "ibm-1098"},      {44, "PC1125", "ibm-1125"},
    {45, "WPC1250", "windows-1250"}, {46, "WPC1251", "windows-1251"},
    {47, "WPC1253", "windows-1253"}, {48, "WPC1254", "windows-1254"},
    {49, "WPC1255", "windows-1255"}, {51, "WPC1257", "windows-1257"},
    {52, "WPC1258", "windows-1258"},
};

std::mutex g_mutex;
std::shared_ptr<Encoding> g_instance;

}  // namespace

CodePage::CodePage(int number, std::string name, std::string converterName)
    : number(number), name(std::move(name)), converterName(std::move(converterName)) {}

CodePage::~CodePage() {
  if (converter_ != nullptr) ucnv_close(converter_);
}

UConverter* CodePage::converter() {
  if (converter_ != nullptr) return converter_;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* opened = ucnv_open(converterName.c_str(), &status);
  if (U_FAILURE(status) || opened == nullptr) {
    if (opened != nullptr) ucnv_close(opened);
    return nullptr;
  }
  const UChar tilde = u'~';
  // A character the table lacks then comes out as "~", which is how encode recognises it.
  ucnv_setSubstString(opened, &tilde, 1, &status);
  converter_ = opened;
  return converter_;
}

std::optional<std::string> CodePage::encode(UChar32 codePoint) {
  UConverter* open = converter();
  if (open == nullptr || codePoint < 0 || codePoint > 0x10FFFF) return std::nullopt;
  // Two UTF-16 units hold any code point: U+00E9 takes one, U+1F600 takes two (D83D DE00).
  UChar units[2];
  int32_t length = 0;
  UBool error = false;
  U16_APPEND(units, length, 2, codePoint, error);
  if (error) return std::nullopt;
  char bytes[32] = {};
  UErrorCode status = U_ZERO_ERROR;
  ucnv_resetFromUnicode(open);
  const int32_t count = ucnv_fromUChars(open, bytes, sizeof bytes, units, length, &status);
  // No output counts as a miss, like the substitution byte. For U+00E9, cp437 gives the single
  // byte 0x82, so find stops at its first page.
  if (U_FAILURE(status) || count <= 0 || bytes[0] == '~') return std::nullopt;
  return std::string(bytes, static_cast<std::size_t>(count));
}

Encoding::Encoding() {
  pages.reserve(std::size(kPages));
  for (const Row& row : kPages) pages.push_back(std::make_shared<CodePage>(row.number, row.name, row.converter));
  // The first row of kPages is both the default and the first tried, so moving rows changes which
  // page find returns.
  defaultPage = pages.front();
}

std::shared_ptr<Encoding> Encoding::instance() {
  std::lock_guard lock(g_mutex);
  if (!g_instance) g_instance = std::make_shared<Encoding>();
  return g_instance;
}

void Encoding::initialize() { instance(); }

void Encoding::release() noexcept {
  // Declared before the lock, so it is destroyed after the unlock: converters are closed outside
  // the mutex. Callers that still hold the list keep it alive.
  std::shared_ptr<Encoding> last;
  std::lock_guard lock(g_mutex);
  last.swap(g_instance);
}

std::optional<Encoding::Match> Encoding::find(UChar32 codePoint) const {
  for (const auto& page : pages)
    if (auto bytes = page->encode(codePoint)) return Match{page, std::move(*bytes)};
  return std::nullopt;
}

}  // namespace ozn::receipt
