# cmake -DDATABASE=<build>/compile_commands.json -P PlainCompileCommands.cmake
# Takes the precompiled headers out of a compile database: what remains are the
# flags of a build without them. The tools that read the database are clang's
# (clang-tidy in scripts/lint.sh, clangd), and clang takes gcc's
# cmake_pch.hxx.gch, found beside the forced include, for a broken header of its
# own. Each source still includes what it names, so the tools see every header.
# Writes the file only when something changed.
file(READ "${DATABASE}" text)
# gcc: -Winvalid-pch -include <dir>/cmake_pch.hxx
string(REGEX REPLACE " -Winvalid-pch -include [^ \"]*/cmake_pch\\.hxx" "" plain "${text}")
if(NOT plain STREQUAL text)
  file(WRITE "${DATABASE}" "${plain}")
endif()
