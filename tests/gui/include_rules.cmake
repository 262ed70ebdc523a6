# Usage: cmake -DGUI_DIR=<source>/gui -P include_rules.cmake
# Fails when a file under gui/ includes a header of the platform layer, netctl or the
# login-server client: forms reach those only through the controllers of app/.
file(GLOB_RECURSE _sources ${GUI_DIR}/*.h ${GUI_DIR}/*.cpp)
set(_offences "")
foreach(_file IN LISTS _sources)
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](platform|netctl|client)/")
  foreach(_line IN LISTS _lines)
    file(RELATIVE_PATH _name ${GUI_DIR}/.. ${_file})
    string(APPEND _offences "  ${_name}: ${_line}\n")
  endforeach()
endforeach()
if(_offences)
  message(FATAL_ERROR "Forms must not include platform, netctl or client headers:\n${_offences}")
endif()
