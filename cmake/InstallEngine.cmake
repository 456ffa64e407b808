# Installs the engine for programs that build against it: the library, the public headers and
# what they include, a CMake package (find_package(QuilletEngine), target QuilletEngine::engine)
# and a pkg-config file (quillet-engine). Everything goes into the component QuilletEngine, so
# that `cmake --install build --component QuilletEngine` installs the engine alone.
include(CMakePackageConfigHelpers)

# The public headers (the README lists them) and every header they include.
set(engine_public_headers
  AsciiCase.h
  BlockSerial.h
  ByteStream.h
  Exception.h
  FileStream.h
  Helpers.h
  MemoryStream.h
  PortInfo.h
  PortNames.h
  os/ErrorKinds.h
  os/SerialDeviceInfo.h
  os/Types.h)
set(engine_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/quillet)
foreach(header ${engine_public_headers})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/engine/${header}
          DESTINATION ${engine_include_dir}/engine/${folder} COMPONENT QuilletEngine)
endforeach()

# The engine is a static library, so a program that links it links what it links too: TLS for
# the remote ports' secure schemes where those are built.
set(engine_dependencies "")
set(engine_pc_requires "")
if(TARGET OpenSSL::SSL)
  set(engine_dependencies "find_dependency(OpenSSL)")
  set(engine_pc_requires "Requires: libssl")
endif()

set(engine_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QuilletEngine)
install(TARGETS engine EXPORT QuilletEngineTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT QuilletEngine)
install(EXPORT QuilletEngineTargets NAMESPACE QuilletEngine:: DESTINATION ${engine_package_dir}
        COMPONENT QuilletEngine)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuilletEngineConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/QuilletEngineConfig.cmake
                              INSTALL_DESTINATION ${engine_package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuilletEngineConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuilletEngineConfig.cmake
              ${PROJECT_BINARY_DIR}/QuilletEngineConfigVersion.cmake
        DESTINATION ${engine_package_dir} COMPONENT QuilletEngine)

# The .pc file finds the prefix from its own place, so that the package works wherever
# `cmake --install --prefix` puts it.
file(RELATIVE_PATH pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/quillet-engine.pc.in
               ${PROJECT_BINARY_DIR}/quillet-engine.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quillet-engine.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT QuilletEngine)
