# Windows build of the desktop programs (included by the top-level
# CMakeLists.txt when configured with cmake/mingw-w64-x86_64.cmake).

add_compile_options(-Wall -Wextra)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

file(GLOB TVQ_VCL_WIN CONFIGURE_DEPENDS desktop/vcl/*.cpp)
add_library(tvq_vcl STATIC ${TVQ_VCL_WIN})
target_include_directories(tvq_vcl PUBLIC desktop/vcl desktop/components)
target_link_libraries(tvq_vcl PUBLIC comctl32 gdi32 user32 shell32 psapi dwmapi imm32)

file(GLOB TVQ_COMPONENTS_WIN CONFIGURE_DEPENDS desktop/components/*.cpp)
add_library(tvq_components STATIC ${TVQ_COMPONENTS_WIN})
target_include_directories(tvq_components PUBLIC desktop/components)
target_link_libraries(tvq_components PUBLIC tvq_vcl)

# GoogleTest from Debian's sources, built for Windows.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

enable_testing()

# A wine prefix, wine server and Xvfb display of their own for the tests
# that require the fixture; its state folder is wine-state[-name].
function(tvq_wine_prefix fixture)
  set(state ${CMAKE_BINARY_DIR}/wine-state)
  if(NOT fixture STREQUAL "wine")
    set(state ${state}-${fixture})
  endif()
  add_test(NAME ${fixture}_setup COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/wine-fixture.sh setup ${state})
  set_tests_properties(${fixture}_setup PROPERTIES FIXTURES_SETUP ${fixture} TIMEOUT 180)
  add_test(NAME ${fixture}_cleanup COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/wine-fixture.sh cleanup ${state})
  set_tests_properties(${fixture}_cleanup PROPERTIES FIXTURES_CLEANUP ${fixture} TIMEOUT 60)
  set(TVQ_WINE_STATE_${fixture} ${state} PARENT_SCOPE)
endfunction()

# The prefix of one test run. Programs closed by name are closed in their
# own prefix only: tests that close programs by name and run beside other
# tests get a prefix of their own (see wine_procs below).
tvq_wine_prefix(wine)
tvq_wine_prefix(wine_procs)

# tvq_wine_test(name [PREFIX fixture] [properties...])
function(tvq_wine_test name)
  cmake_parse_arguments(W "" "PREFIX" "" ${ARGN})
  if(NOT W_PREFIX)
    set(W_PREFIX wine)
  endif()
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${W_PREFIX}
    ENVIRONMENT "TVQ_WINE_STATE=${TVQ_WINE_STATE_${W_PREFIX}}" TIMEOUT 300 ${W_UNPARSED_ARGUMENTS})
endfunction()

# The portable tests and the Windows-only ones, in one binary run by wine.
file(GLOB TVQ_DESKTOP_TESTS CONFIGURE_DEPENDS tests/desktop/portable/*.cpp tests/desktop/win/*.cpp)
add_executable(desktop_win_tests ${TVQ_DESKTOP_TESTS})
target_link_libraries(desktop_win_tests PRIVATE tvq_components gtest gtest_main)
target_include_directories(desktop_win_tests PRIVATE tests/desktop/portable)
target_compile_definitions(desktop_win_tests PRIVATE TVQ_DESKTOP_FIXTURES="${CMAKE_SOURCE_DIR}/tests/desktop/fixtures"
  TVQ_DESKTOP_LANG_DIR="${TVQ_LANG_DIR}")
add_dependencies(desktop_win_tests desktop_lang)
add_test(NAME desktop_win_tests COMMAND desktop_win_tests)
tvq_wine_test(desktop_win_tests)
# Wine takes the ANSI code page from the locale's name.
foreach(cp "pl_PL.UTF-8:1250" "en_US.UTF-8:1252" "ru_RU.UTF-8:1251")
  string(REPLACE ":" ";" cp_parts ${cp})
  list(GET cp_parts 0 cp_locale)
  list(GET cp_parts 1 cp_number)
  add_test(NAME desktop_win_codepage_${cp_number} COMMAND desktop_win_tests --gtest_filter=QUnicode.*:CodePage.*)
  tvq_wine_test(desktop_win_codepage_${cp_number})
  set_property(TEST desktop_win_codepage_${cp_number} APPEND PROPERTY ENVIRONMENT
    "LC_ALL=${cp_locale}" "TVQ_EXPECT_ACP=${cp_number}")
endforeach()

# Test programs: a demo form of every control, a window probe, a process stub.
foreach(tool desktopdemo probe procstub componentdemo rsdemo)
  add_executable(${tool} WIN32 tests/desktop/tools/${tool}.cpp)
  target_link_libraries(${tool} PRIVATE tvq_components)
  target_link_options(${tool} PRIVATE -mconsole)
endforeach()

# Python drivers of the programs under wine on Xvfb.
file(GLOB TVQ_DESKTOP_PY CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/desktop/test_*.py)
foreach(t ${TVQ_DESKTOP_PY})
  get_filename_component(tn ${t} NAME_WE)
  add_test(NAME desktop_${tn} COMMAND /usr/bin/python3 ${t})
  # The closing of programs by name runs beside the others in its own
  # prefix; tests that look at the screen or its windows take the shared
  # prefix's virtual desktop alone.
  if(tn STREQUAL "test_process_routines")
    tvq_wine_test(desktop_${tn} PREFIX wine_procs)
  else()
    tvq_wine_test(desktop_${tn})
    set_property(TEST desktop_${tn} APPEND PROPERTY RESOURCE_LOCK wine_screen)
    # The Launcher starts once per case of its record table.
    if(tn STREQUAL "test_launcher")
      set_property(TEST desktop_${tn} PROPERTY TIMEOUT 600)
    endif()
  endif()
  set_property(TEST desktop_${tn} APPEND PROPERTY ENVIRONMENT
    "TVQ_WIN_BIN_DIR=${CMAKE_BINARY_DIR}" "TVQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()

# The Launcher.
enable_language(RC)
add_library(tvq_launcher_menu STATIC desktop/launcher/CMenu.cpp)
target_include_directories(tvq_launcher_menu PUBLIC desktop/launcher)
target_link_libraries(tvq_launcher_menu PUBLIC tvq_components)
add_executable(Launcher WIN32 desktop/launcher/main.cpp desktop/launcher/LauncherForm.cpp desktop/launcher/Launcher.rc)
target_link_libraries(Launcher PRIVATE tvq_launcher_menu)
# A test menu drawn by the Launcher's menu painter.
add_executable(menudemo WIN32 tests/desktop/tools/menudemo.cpp)
target_link_libraries(menudemo PRIVATE tvq_launcher_menu)
target_link_options(menudemo PRIVATE -mconsole)

include(desktop/installer/Installer.cmake)
