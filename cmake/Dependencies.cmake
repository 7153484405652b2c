# Libraries from Debian's packages. Each is looked up once here and exposed as an
# imported target that the subsystem folders link against.

find_package(Boost 1.74 REQUIRED COMPONENTS log log_setup locale filesystem system thread date_time)
find_package(RapidJSON REQUIRED)
if(NOT TARGET quillet::rapidjson)
  add_library(quillet::rapidjson INTERFACE IMPORTED)
  target_include_directories(quillet::rapidjson INTERFACE ${RapidJSON_INCLUDE_DIRS} ${RAPIDJSON_INCLUDE_DIRS})
  # Our documents are UTF-8 byte strings; std::string support for the DOM.
  target_compile_definitions(quillet::rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)
endif()

pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET GLOBAL fontconfig)
