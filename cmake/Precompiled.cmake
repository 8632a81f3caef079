# Precompiled headers, shared by families of targets whose compile flags agree.
#
# Much of a test program's compile time goes into parsing the same GoogleTest,
# Qt Widgets and Qt WebEngine headers again; a family parses them once into a
# precompiled header that its members reuse (REUSE_FROM). A family names the
# libraries its headers come from and the headers themselves, only from the C++
# library, Qt and GoogleTest: never our own headers, so that what a target may
# include of ours stays what it links (cmake/Headers.cmake). A member links the
# family's libraries privately.
#
# gcc uses a precompiled header only if the member's flags agree with those it
# was made with: -fPIC, optimisation, sanitizers, every macro defined on the
# command line then, and those its headers test. The build warns otherwise
# (-Winvalid-pch), which -DTABLETMAP_WERROR=ON makes an error. Hence no QtTest
# in any family: Qt6::Test defines QT_TESTCASE_BUILDDIR as each target's own
# folder, and QtTest's headers test it.
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them.

set(_std_headers <algorithm> <array> <chrono> <functional> <memory> <optional> <string>
                 <string_view> <utility> <vector>)

# The test programs and benchmarks with Qt, and their helpers: GoogleTest, Qt
# Widgets and WebEngine. The only family for now: measured on the Release
# build, a family pays only where many heavy files share it. Making a header
# costs 7 to 16 s of CPU (GoogleTest alone 7, this one 16) and saves 1 to 4 s
# in each file that uses it, so smaller families for the product's libraries,
# the simulator or the tests of net/ and core/ gained nothing or lost time.
set(TABLETMAP_PCH_browser_LIBRARIES Qt6::WebEngineWidgets Qt6::Widgets Qt6::Network GTest::gtest)
set(TABLETMAP_PCH_browser_HEADERS
    <gtest/gtest.h> ${_std_headers} <QApplication> <QBuffer> <QByteArray> <QColor> <QComboBox>
    <QCoreApplication> <QDir> <QElapsedTimer> <QEventLoop> <QFile> <QHostAddress> <QImage>
    <QJsonArray> <QJsonDocument> <QJsonObject> <QLabel> <QLineEdit> <QMessageBox> <QProcess>
    <QStatusBar> <QString> <QStringList> <QTcpServer> <QTcpSocket> <QTemporaryDir> <QTimer>
    <QWebEnginePage> <QWebEngineProfile> <QWebEngineView>)

# The family's targets are test programs, benchmarks and their helpers, never
# the product's code: TABLETMAP_TEST_CODE_FLAGS, compile flags given to them
# and their header alone, lets the test command compile them at -O1 while the
# libraries they test stay as the build type makes them.
set(TABLETMAP_TEST_CODE_FLAGS "" CACHE STRING
    "Extra compile flags for the Qt test programs, benchmarks and their helpers")

# tabletmap_precompiled(<family> <target>...)
# Gives each target the family's precompiled headers and links it the family's
# libraries. The family's header is made by a target of its own,
# tabletmap_pch_<family>, the first time a member asks for it. The file that
# compiles a member's moc output does without: it is empty where no header of
# the target has a Q_OBJECT, and gcc takes 2.3 s of CPU to load the header
# into an empty file.
function(tabletmap_precompiled family)
  if(NOT DEFINED TABLETMAP_PCH_${family}_HEADERS)
    message(FATAL_ERROR "No precompiled header family named ${family}")
  endif()
  set(carrier tabletmap_pch_${family})
  if(NOT TARGET ${carrier})
    set(source "${CMAKE_BINARY_DIR}/precompiled/${family}.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "// Makes the precompiled header of the ${family} family.\n")
    add_library(${carrier} OBJECT "${source}")
    target_link_libraries(${carrier} PRIVATE tabletmap_options ${TABLETMAP_PCH_${family}_LIBRARIES})
    target_compile_options(${carrier} PRIVATE ${TABLETMAP_TEST_CODE_FLAGS})
    target_precompile_headers(${carrier} PRIVATE ${TABLETMAP_PCH_${family}_HEADERS})
    set_target_properties(${carrier} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  endif()
  foreach(target IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE tabletmap_options ${TABLETMAP_PCH_${family}_LIBRARIES})
    target_compile_options(${target} PRIVATE ${TABLETMAP_TEST_CODE_FLAGS})
    target_precompile_headers(${target} REUSE_FROM ${carrier})
    get_target_property(automoc ${target} AUTOMOC)
    if(automoc)
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties("${binary_dir}/${target}_autogen/mocs_compilation.cpp"
                                  TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# tabletmap_precompiled_folder(<family> <folder> [EXCEPT <target>...])
# The same for every program and library that <folder> (a source folder that
# the build has added) declares, but those named after EXCEPT.
function(tabletmap_precompiled_folder family folder)
  cmake_parse_arguments(ARG "" "" "EXCEPT" ${ARGN})
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  set(members)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$" AND NOT target IN_LIST ARG_EXCEPT)
      list(APPEND members ${target})
    endif()
  endforeach()
  if(members)
    tabletmap_precompiled(${family} ${members})
  endif()
endfunction()
