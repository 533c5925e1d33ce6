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
set(TVQ_WINE_STATE ${CMAKE_BINARY_DIR}/wine-state)
set(TVQ_WINE_ENV "TVQ_WINE_STATE=${TVQ_WINE_STATE}")

# One wine prefix, wine server and Xvfb per test run.
add_test(NAME wine_setup COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/wine-fixture.sh setup ${TVQ_WINE_STATE})
set_tests_properties(wine_setup PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
add_test(NAME wine_cleanup COMMAND bash ${CMAKE_SOURCE_DIR}/tests/desktop/wine-fixture.sh cleanup ${TVQ_WINE_STATE})
set_tests_properties(wine_cleanup PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)

function(tvq_wine_test name)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${TVQ_WINE_ENV}" TIMEOUT 300 ${ARGN})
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
  tvq_wine_test(desktop_${tn})
  set_property(TEST desktop_${tn} APPEND PROPERTY ENVIRONMENT
    "TVQ_WIN_BIN_DIR=${CMAKE_BINARY_DIR}" "TVQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # Tests that look at the screen or its windows take the one virtual desktop alone.
  if(NOT tn STREQUAL "test_process_routines")
    set_property(TEST desktop_${tn} APPEND PROPERTY RESOURCE_LOCK wine_screen)
  endif()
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
