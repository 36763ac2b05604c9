# The handheld build: Debian ships static archives for most libraries but lacks what these
# targets need to link on their own, and has no static fmt or httplib for the target.

# fmt is used header-only.
find_path(PN_FMT_INCLUDE fmt/format.h REQUIRED)
add_library(fmt::fmt INTERFACE IMPORTED)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${PN_FMT_INCLUDE}"
                                          INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)

# httplib from its single header (scripts/cross-deps.sh puts it beside the static curl).
find_path(PN_HTTPLIB_INCLUDE httplib.h PATHS ${PN_DEPS}/include NO_DEFAULT_PATH REQUIRED)
target_include_directories(pn_httplib INTERFACE ${PN_HTTPLIB_INCLUDE})
target_compile_definitions(pn_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(pn_httplib INTERFACE OpenSSL::SSL ZLIB::ZLIB)

# OpenSSL's 64-bit atomics come from libatomic on 32-bit ARM.
find_library(PN_ATOMIC atomic)
if(PN_ATOMIC)
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${PN_ATOMIC})
endif()

find_library(PN_CARES cares REQUIRED)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             ${PN_CARES} OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)

find_library(PN_BROTLIDEC brotlidec REQUIRED)
find_library(PN_BROTLICOMMON brotlicommon REQUIRED)
find_library(PN_BZ2 bz2 REQUIRED)
set_property(TARGET Freetype::Freetype APPEND PROPERTY INTERFACE_LINK_LIBRARIES
             PNG::PNG ZLIB::ZLIB ${PN_BZ2} ${PN_BROTLIDEC} ${PN_BROTLICOMMON})
