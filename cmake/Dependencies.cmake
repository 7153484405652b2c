# Libraries from Debian's packages. Each is looked up once here and exposed as an
# imported target that the subsystem folders, the suites and the benchmarks link
# against.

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

# Windows and input: Xlib with XInput 2, RandR, X-Resource and (for the suites'
# synthetic input) XTest: X11::X11, X11::Xi, X11::Xrandr, X11::XRes, X11::Xtst.
find_package(X11 REQUIRED)
# Drawing: cairo image surfaces, PDF pages and pango text.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)
pkg_check_modules(CAIRO_PDF REQUIRED IMPORTED_TARGET GLOBAL cairo-pdf)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET GLOBAL pangocairo)
# Printing: libcups (Cups::Cups).
find_package(Cups REQUIRED)
# Pictures: JPEG::JPEG, PNG::PNG, TIFF::TIFF, ZLIB::ZLIB.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(TIFF REQUIRED)
find_package(ZLIB REQUIRED)
# Portable media devices and the on-screen keyboard's session bus.
pkg_check_modules(LIBMTP REQUIRED IMPORTED_TARGET GLOBAL libmtp)
pkg_check_modules(DBUS REQUIRED IMPORTED_TARGET GLOBAL dbus-1)

if(QUILLET_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QUILLET_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
