# The Installer (Windows tree): its code as a library, the carried archives
# packed from a staging folder and the repository's data, the resources and
# the program; a test program with the registry refused for
# HKEY_LOCAL_MACHINE and slowed unpacking.

set(TVQ_INSTALLER_STAGING "" CACHE PATH
  "Folder with server/, www/, bin/ and Uninstall.exe for the Installer; empty: stand-ins made by the build")

add_executable(stagestub WIN32 tests/desktop/tools/stagestub.cpp)

if(TVQ_INSTALLER_STAGING STREQUAL "")
  set(TVQ_STAGING ${CMAKE_BINARY_DIR}/installer-staging)
  add_custom_command(OUTPUT ${TVQ_STAGING}/Uninstall.exe
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${TVQ_STAGING}
    COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/desktop/installer/make_staging.py $<TARGET_FILE:stagestub> ${TVQ_STAGING}
    DEPENDS stagestub ${CMAKE_SOURCE_DIR}/desktop/installer/make_staging.py
    COMMENT "Installer stand-ins")
  set(TVQ_STAGING_DEPENDS ${TVQ_STAGING}/Uninstall.exe)
else()
  set(TVQ_STAGING ${TVQ_INSTALLER_STAGING})
  file(GLOB_RECURSE TVQ_STAGING_DEPENDS CONFIGURE_DEPENDS ${TVQ_STAGING}/*)
endif()

set(TVQ_PACK_DIR ${CMAKE_BINARY_DIR}/installer-pack)
set(TVQ_PACKED ${TVQ_PACK_DIR}/ServerStructure.zip ${TVQ_PACK_DIR}/WWWStructure.zip ${TVQ_PACK_DIR}/Langs.zip
  ${TVQ_PACK_DIR}/HomeStructure.zip)
file(GLOB_RECURSE TVQ_DATA_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*)
add_custom_command(OUTPUT ${TVQ_PACKED}
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/desktop/installer/pack_archives.py
          ${TVQ_STAGING} ${CMAKE_SOURCE_DIR}/data ${TVQ_LANG_DIR} ${TVQ_PACK_DIR}
  DEPENDS ${TVQ_STAGING_DEPENDS} ${TVQ_DATA_FILES} ${TVQ_LANG_OUT}
          ${CMAKE_SOURCE_DIR}/desktop/installer/pack_archives.py
  COMMENT "Installer archives")
add_custom_target(installer_payload DEPENDS ${TVQ_PACKED})

set(TVQ_LAUNCHER_EXE "$<TARGET_FILE:Launcher>")
configure_file(desktop/installer/Installer.rc.in ${CMAKE_BINARY_DIR}/Installer.rc.in @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/Installer.rc INPUT ${CMAKE_BINARY_DIR}/Installer.rc.in)
set_source_files_properties(${CMAKE_BINARY_DIR}/Installer.rc PROPERTIES OBJECT_DEPENDS
  "${TVQ_PACKED};${CMAKE_BINARY_DIR}/Launcher.exe;${TVQ_STAGING_DEPENDS};${CMAKE_SOURCE_DIR}/desktop/installer/Installer.manifest;${CMAKE_SOURCE_DIR}/desktop/installer/payload/httpd_template.conf")

add_library(tvq_installer STATIC ${TVQ_INSTALLER_PORTABLE} desktop/installer/InstallerSupport.cpp
  desktop/installer/MainForm.cpp desktop/installer/InstallerThread.cpp)
target_include_directories(tvq_installer PUBLIC desktop/installer)
target_link_libraries(tvq_installer PUBLIC tvq_components /usr/x86_64-w64-mingw32/lib/libz.a ws2_32 ole32 uuid advapi32)

foreach(program Installer installerseam)
  if(program STREQUAL "Installer")
    add_executable(${program} WIN32 desktop/installer/Installer.cpp ${CMAKE_BINARY_DIR}/Installer.rc)
  else()
    add_executable(${program} WIN32 tests/desktop/tools/installerseam.cpp ${CMAKE_BINARY_DIR}/Installer.rc)
  endif()
  target_link_libraries(${program} PRIVATE tvq_installer)
  add_dependencies(${program} installer_payload Launcher)
endforeach()
# The port choice alone, for the test in a network namespace.
add_executable(installerport tests/desktop/tools/installertool.cpp)
target_link_libraries(installerport PRIVATE tvq_installer)
# The Windows routines' unit tests run in the desktop test binary.
target_link_libraries(desktop_win_tests PRIVATE tvq_installer)
# The wizard's screen tests install several times each.
foreach(t desktop_test_installer desktop_test_installer_edges desktop_test_installer_uninstall
    desktop_test_installer_destinations desktop_test_installer_links)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES TIMEOUT 900)
  endif()
endforeach()
