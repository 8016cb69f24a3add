# Writes live_assets.cpp: the live page, its style and script as C++ raw string
# constants, verbatim (the page's style and Chart.js come from report_assets).
cmake_minimum_required(VERSION 3.16)

set(delimiter "tavrik_asset")
set(out "// Made by embed_live_assets.cmake from the files named below; do not edit.\n")
string(APPEND out "#include \"live_assets.h\"\n\nnamespace tavrik_live_assets {\n")
foreach(name LIVE_PAGE LIVE_STYLE LIVE_SCRIPT)
  file(READ "${${name}}" content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${${name}} holds the raw-string delimiter ${delimiter}")
  endif()
  string(TOLOWER "${name}" symbol)
  string(APPEND out "\n// ${${name}}\nconst char ${symbol}[] = R\"${delimiter}(${content})${delimiter}\";\n")
endforeach()
string(APPEND out "\n}  // namespace tavrik_live_assets\n")
file(WRITE "${OUTPUT}" "${out}")
