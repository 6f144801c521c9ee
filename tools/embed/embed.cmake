# The build-time embedding of web files: the kavdron-embed host tool and
#   kv_embed_web(<out.cpp> FUNCTION <ns::name> ROOTS <dir>...)
# which generates <out.cpp> defining `const platform::shell::gtk::EmbeddedAssets& <ns::name>()`.
# Included by every directory that embeds; the first include defines the tool.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
find_package(OpenSSL REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

set(KV_EMBED_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(kavdron_embed_lib STATIC
  ${KV_EMBED_DIR}/html_scripts.cpp
  ${KV_EMBED_DIR}/mime.cpp)
target_include_directories(kavdron_embed_lib PUBLIC ${KV_INCLUDE_ROOT})
target_compile_options(kavdron_embed_lib PRIVATE ${KAVDRON_WARNINGS})
target_link_libraries(kavdron_embed_lib PUBLIC OpenSSL::Crypto)

add_executable(kavdron-embed ${KV_EMBED_DIR}/embed_main.cpp)
target_include_directories(kavdron-embed PRIVATE ${KV_INCLUDE_ROOT})
target_compile_options(kavdron-embed PRIVATE ${KAVDRON_WARNINGS})
target_link_libraries(kavdron-embed PRIVATE kavdron_embed_lib PkgConfig::BROTLIENC)

function(kv_embed_web out)
  cmake_parse_arguments(KV "" "FUNCTION" "ROOTS" ${ARGN})
  set(deps "")
  foreach(root IN LISTS KV_ROOTS)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${root}/*)
    list(APPEND deps ${files})
  endforeach()
  add_custom_command(OUTPUT ${out}
    COMMAND kavdron-embed --out ${out} --function ${KV_FUNCTION} ${KV_ROOTS}
    DEPENDS kavdron-embed ${deps}
    COMMENT "Embedding web files into ${KV_FUNCTION}"
    VERBATIM)
endfunction()
