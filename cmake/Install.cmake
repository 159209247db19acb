# What `cmake --install` puts in the GNU install folders: the four static libraries, the public
# headers and the generated Version.h in <includedir>/PlimBase/, the CMake package
# (PlimBaseConfig.cmake, its version file and the exported targets PlimBase::PlimBase, ::Platform,
# ::Kernel, ::KernelIPC, ::XML) in <libdir>/cmake/PlimBase/, and plimbase.pc in
# <libdir>/pkgconfig/ (whose flags include -std=c++20, which the headers need). Every file is found relative
# to the others, so the installed tree may be moved.
include(CMakePackageConfigHelpers)

install(TARGETS PlimPlatform PlimKernel PlimKernelIPC PlimXML PlimBase EXPORT PlimBaseTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(FILES ${PLIM_PUBLIC_HEADERS} "${PLIM_VERSION_HEADER}" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/PlimBase")

set(_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/PlimBase")
install(EXPORT PlimBaseTargets NAMESPACE PlimBase:: DESTINATION "${_package_dir}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/PlimBaseConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/PlimBaseConfig.cmake" INSTALL_DESTINATION "${_package_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/PlimBaseConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/PlimBaseConfig.cmake" "${PROJECT_BINARY_DIR}/PlimBaseConfigVersion.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/PlimBaseDependencies.cmake" DESTINATION "${_package_dir}")

# The pkg-config file names its prefix relative to its own folder.
set(_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  message(FATAL_ERROR "plimbase.pc needs CMAKE_INSTALL_LIBDIR and CMAKE_INSTALL_INCLUDEDIR relative to the prefix")
endif()
file(RELATIVE_PATH PLIM_PC_TO_PREFIX "/prefix/${_pc_dir}" "/prefix")
string(REGEX REPLACE "/$" "" PLIM_PC_TO_PREFIX "${PLIM_PC_TO_PREFIX}")
list(JOIN PlimBase_PKG_CONFIG_MODULES " " PLIM_PC_REQUIRES)
set(PLIM_PC_DL "")
foreach(_lib ${CMAKE_DL_LIBS})
  string(APPEND PLIM_PC_DL " -l${_lib}")
endforeach()
string(STRIP "${PLIM_PC_DL}" PLIM_PC_DL)
configure_file("${CMAKE_CURRENT_LIST_DIR}/plimbase.pc.in" "${PROJECT_BINARY_DIR}/plimbase.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/plimbase.pc" DESTINATION "${_pc_dir}")
