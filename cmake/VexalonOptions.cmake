# One INTERFACE target carries the language level and warnings for every target of ours.
add_library(vx_options INTERFACE)
target_compile_features(vx_options INTERFACE cxx_std_20)
target_include_directories(vx_options INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_compile_options(vx_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)
if(VEXALON_WERROR)
  target_compile_options(vx_options INTERFACE -Werror)
endif()
target_compile_definitions(vx_options INTERFACE _GNU_SOURCE VEXALON_VERSION_TEXT="${VEXALON_VERSION_TEXT}")

if(VEXALON_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VEXALON_FUZZ)
  # Every library a fuzz target links carries coverage instrumentation and the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
