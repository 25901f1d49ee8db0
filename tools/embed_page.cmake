# Writes OUTPUT, a C++ source that holds the files FILES (in folder DIR) as
# byte arrays behind tallyset::page_files() (tools/tallyset/web_page.h).
# Run with cmake -P at build time, so an edit of the page rebuilds the tool.
set(body "")
set(table "")
set(n 0)
foreach(name IN LISTS FILES)
  file(READ "${DIR}/${name}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "constexpr unsigned char file${n}[] = {${bytes}};\n")
  string(APPEND table "    {\"${name}\", file${n}, sizeof file${n}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Made by tools/embed_page.cmake from web/page/: do not edit.\n"
  "#include \"tools/tallyset/web_page.h\"\n\n"
  "namespace tallyset {\nnamespace {\n${body}"
  "constexpr PageFile files[] = {\n${table}};\n}  // namespace\n\n"
  "std::span<const PageFile> page_files() { return files; }\n\n}  // namespace tallyset\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
