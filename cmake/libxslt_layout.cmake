# The flattened stylesheet copies (engine/xslt/flattened_stylesheet.cpp) copy
# libxslt's private match records, whose layout is restated in
# engine/xslt/libxslt_match_layout.h. Configure only against a libxslt whose
# layout has been checked, and probe the layout on a compiled stylesheet.
set(QXCP_LIBXSLT_LAYOUT_VERSIONS "1.1.35" CACHE STRING
  "libxslt versions whose private match-record layout engine/xslt/libxslt_match_layout.h restates")

set(_qxcp_xslt_version "${LIBXSLT_libxslt_VERSION}")
if(NOT _qxcp_xslt_version IN_LIST QXCP_LIBXSLT_LAYOUT_VERSIONS)
  message(FATAL_ERROR
    "libxslt ${_qxcp_xslt_version} is not supported: the flattened stylesheets copy "
    "libxslt's private match records, whose layout was written for libxslt "
    "${QXCP_LIBXSLT_LAYOUT_VERSIONS}. Check engine/xslt/libxslt_match_layout.h "
    "against this version's pattern.c before adding it to QXCP_LIBXSLT_LAYOUT_VERSIONS.")
endif()

try_run(_qxcp_layout_run _qxcp_layout_compiled
  ${CMAKE_BINARY_DIR}/libxslt_layout_probe
  ${CMAKE_SOURCE_DIR}/cmake/libxslt_layout_probe.cpp
  CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${CMAKE_SOURCE_DIR}/engine/xslt"
  LINK_LIBRARIES PkgConfig::LIBXSLT
  COMPILE_OUTPUT_VARIABLE _qxcp_layout_compile_out
  RUN_OUTPUT_VARIABLE _qxcp_layout_run_out)
if(NOT _qxcp_layout_compiled)
  message(FATAL_ERROR "libxslt match-record layout probe does not compile:\n${_qxcp_layout_compile_out}")
endif()
if(NOT _qxcp_layout_run EQUAL 0)
  message(FATAL_ERROR
    "libxslt ${_qxcp_xslt_version}: its compiled match records do not have the layout "
    "that engine/xslt/libxslt_match_layout.h restates:\n${_qxcp_layout_run_out}")
endif()
message(STATUS "libxslt ${_qxcp_xslt_version}: match-record layout checked")
