# Writes report_assets.cpp: the page template, its style and scripts (its own
# and the one it shares with the live page), Chart.js and Chart.js's licence
# as C++ raw string constants, verbatim.
cmake_minimum_required(VERSION 3.16)

set(delimiter "tavrik_asset")
# What would end each inlined file's element early (the page's own data is
# escaped for this; these files must simply not hold it).
set(closing_PAGE_STYLE "</style")
set(closing_PAGE_SCRIPT "</script")
set(closing_PAGE_COMMON_SCRIPT "</script")
set(closing_CHARTJS "</script")

set(out "// Made by embed_assets.cmake from the files named below; do not edit.\n")
string(APPEND out "#include \"report_assets.h\"\n\nnamespace tavrik_report_assets {\n")
foreach(name PAGE_TEMPLATE PAGE_STYLE PAGE_SCRIPT PAGE_COMMON_SCRIPT CHARTJS CHARTJS_LICENCE)
  file(READ "${${name}}" content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${${name}} holds the raw-string delimiter ${delimiter}")
  endif()
  if(DEFINED closing_${name})
    string(TOLOWER "${content}" lower)
    string(FIND "${lower}" "${closing_${name}}" closes)
    if(NOT closes EQUAL -1)
      message(FATAL_ERROR "${${name}} holds \"${closing_${name}}\" and cannot be inlined")
    endif()
  endif()
  string(TOLOWER "${name}" symbol)
  string(APPEND out "\n// ${${name}}\nconst char ${symbol}[] = R\"${delimiter}(${content})${delimiter}\";\n")
endforeach()
string(APPEND out "\n}  // namespace tavrik_report_assets\n")
file(WRITE "${OUTPUT}" "${out}")
